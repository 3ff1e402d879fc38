// Test hooks on the update framework's stand-in: what its tests need to see
// and to break, and nothing the product has. They work as an Objective-C test
// would, by swizzling: the first use wraps SUUpdater's methods, and from then
// on every message the class and its shared updater receive is recorded.
#pragma once

#include <string>
#include <vector>

namespace zorv_pellux_client_updater::platform {

class UpdateFrameworkHooks {
 public:
  // While false, get_class("SUUpdater") finds nothing (framework not linked).
  void set_linked(bool linked);
  // While true, +[SUUpdater sharedUpdater] answers nil.
  void set_shared_updater_nil(bool nil);

  // The messages the framework received, oldest first: "sharedUpdater",
  // "setDelegate: <class of the argument or nil>",
  // "setAutomaticallyChecksForUpdates: YES|NO",
  // "setAutomaticallyDownloadsUpdates: YES|NO", "checkForUpdatesInBackground".
  std::vector<std::string> messages() const;
  void clear_messages();
};

// The hooks of the process runtime, installed at the first call.
UpdateFrameworkHooks& update_framework_hooks();

}  // namespace zorv_pellux_client_updater::platform
