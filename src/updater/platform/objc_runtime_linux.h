// The Objective-C runtime as it stands in on Linux: an in-process class table
// with message dispatch by selector and type encoding, the root classes
// NSObject and NSString, and a stand-in for the update framework (the class
// SUUpdater with its shared updater, and the item and error classes it hands
// to its delegate). The stand-in records every message the framework receives
// and lets tests deliver the delegate calls the framework would make.
//
// checkForUpdatesInBackground starts a check on a thread of its own, as the
// framework does, for file:// feeds only (there is no network here): the
// feed's first sparkle:version="X" is found (didFindValidUpdate with X) and
// installed (willInstallUpdate); a feed without one has no update; a feed
// that cannot be read aborts the check. Any other feed stays pending.
//
// Everything lives for the whole process, as Objective-C objects that are
// never released do. All operations may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "updater/platform/objc_runtime.h"

namespace zorv_pellux_client_updater::platform {

struct MethodInfo {
  std::string selector;
  std::string types;
};

class LinuxObjcRuntime;

// The stand-in update framework of the process runtime.
class StandInUpdateFramework {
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

  // The shared updater object and the delegate it was last given.
  Id shared_updater() const;
  Id delegate() const;

  // Objects the framework would pass to its delegate. A string made from
  // nothing answers UTF8String with NULL, as a string that cannot be
  // converted does.
  Id make_string(std::optional<std::string> text);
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

 private:
  friend class LinuxObjcRuntime;
  explicit StandInUpdateFramework(LinuxObjcRuntime& runtime) : runtime_(runtime) {}
  LinuxObjcRuntime& runtime_;
};

class LinuxObjcRuntime final : public ObjcRuntime {
 public:
  LinuxObjcRuntime();
  ~LinuxObjcRuntime() override;

  Class get_class(const char* name) override;
  Sel register_selector(const char* name) override;
  Id send_returning_object(Id receiver, Sel sel) override;
  void send(Id receiver, Sel sel) override;
  void send_with_object(Id receiver, Sel sel, Id arg) override;
  void send_with_bool(Id receiver, Sel sel, bool arg) override;
  Class allocate_class_pair(Class superclass, const char* name, std::size_t extra_bytes) override;
  bool add_method(Class cls, Sel sel, Imp imp, const char* types) override;
  void register_class_pair(Class cls) override;
  Id string_from_utf8(const char* text) override;
  const char* utf8_of_string(Id string) override;

  // Introspection for tests.
  std::string class_name(Class cls) const;
  Class class_of(Id object) const;
  Class superclass_of(Class cls) const;
  bool is_registered(Class cls) const;
  // The instance methods the class itself was given, in the order added.
  std::vector<MethodInfo> methods_of(Class cls) const;

  StandInUpdateFramework& update_framework() { return framework_; }

  // Sends with the signatures the framework uses towards its delegate.
  Id send_returning_object_with_object(Id receiver, Sel sel, Id arg);   // "@@:@"
  void send_with_objects(Id receiver, Sel sel, Id first, Id second);    // "v@:@@"

  struct State;
  State& state() { return *state_; }

 private:
  State* state_;  // owned; see the destructor
  StandInUpdateFramework framework_;
};

// The process runtime as its Linux type (the same object as objc_runtime()).
LinuxObjcRuntime& linux_objc_runtime();

}  // namespace zorv_pellux_client_updater::platform
