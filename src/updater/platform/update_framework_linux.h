// The update framework as it stands in on Linux, linked into the process's
// Objective-C runtime (objc_runtime_linux.h): the class SUUpdater with its
// shared updater, and the item (SUAppcastItem) and error (NSError) classes it
// hands to its delegate.
//
// checkForUpdatesInBackground starts a check on a thread of its own, as the
// framework does, for file:// feeds only (there is no network here): the
// feed's first sparkle:version="X" is found (didFindValidUpdate with X) and
// installed (willInstallUpdate); a feed without one has no update; a feed
// that cannot be read aborts the check. Any other feed stays pending. The
// other messages of SUUpdater take their setting and do nothing more.
//
// Everything lives for the whole process. All operations may be called from
// any thread.
#pragma once

#include <optional>
#include <string>

#include "updater/platform/objc_runtime_linux.h"

namespace zorv_pellux_client_updater::platform {

class StandInUpdateFramework {
 public:
  // Defines the framework's classes in `runtime`.
  explicit StandInUpdateFramework(LinuxObjcRuntime& runtime);
  ~StandInUpdateFramework();
  StandInUpdateFramework(const StandInUpdateFramework&) = delete;
  StandInUpdateFramework& operator=(const StandInUpdateFramework&) = delete;

  // The shared updater (nil until the first +[SUUpdater sharedUpdater]) and
  // the delegate it was last given.
  Id shared_updater() const;
  Id delegate() const;

  // Objects the framework passes to its delegate, answering the given string
  // for displayVersionString and localizedDescription.
  Id make_item(Id display_version_string);
  Id make_error(Id localized_description);

  // The delegate calls, as the framework makes them, to the current delegate.
  // ask_feed_url answers the returned string's text (nothing for nil or a
  // string without text).
  std::optional<std::string> ask_feed_url();
  void did_find_valid_update(Id item);
  void did_not_find_update();
  void will_install_update(Id item);
  void did_abort(Id error);

  struct State;

 private:
  friend void link_stand_in_update_framework(LinuxObjcRuntime& runtime);
  LinuxObjcRuntime& runtime_;
  State* state_;  // owned
};

// Links the stand-in into the process runtime; linux_objc_runtime() does so
// once, when it makes the runtime.
void link_stand_in_update_framework(LinuxObjcRuntime& runtime);

// The stand-in linked into the process runtime.
StandInUpdateFramework& stand_in_update_framework();

}  // namespace zorv_pellux_client_updater::platform
