#include "updater/platform/update_framework_linux.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <utility>

#include "common/base/thread_start.h"

namespace zorv_pellux_client_updater::platform {

struct StandInUpdateFramework::State {
  mutable std::mutex mu;
  Class updater_class = nullptr;
  Class item_class = nullptr;
  Class error_class = nullptr;
  Id shared_updater = nullptr;
  Id delegate = nullptr;
  // The one property of each item and error.
  std::map<Id, Id> properties;
};

namespace {

// Set once, by linux_objc_runtime(): the methods of the framework's classes
// reach the stand-in through them.
StandInUpdateFramework* LINKED = nullptr;
StandInUpdateFramework::State* LINKED_STATE = nullptr;

template <class F>
Imp imp_of(F* f) {
  return reinterpret_cast<Imp>(f);
}

Id updater_shared(Id, Sel);
void updater_set_delegate(Id, Sel, Id delegate);
void updater_set_setting(Id, Sel, bool) {}
void updater_check_in_background(Id, Sel);
Id object_property(Id self, Sel);

}  // namespace

StandInUpdateFramework::StandInUpdateFramework(LinuxObjcRuntime& runtime) : runtime_(runtime), state_(new State) {
  auto& rt = runtime_;
  Class ns_object = rt.get_class("NSObject");
  Class updater = rt.define_class("SUUpdater", ns_object);
  rt.add_class_method(updater, rt.register_selector("sharedUpdater"), imp_of(&updater_shared), "@@:");
  rt.add_method(updater, rt.register_selector("setDelegate:"), imp_of(&updater_set_delegate), "v@:@");
  rt.add_method(updater, rt.register_selector("setAutomaticallyChecksForUpdates:"), imp_of(&updater_set_setting),
                "v@:B");
  rt.add_method(updater, rt.register_selector("setAutomaticallyDownloadsUpdates:"), imp_of(&updater_set_setting),
                "v@:B");
  rt.add_method(updater, rt.register_selector("checkForUpdatesInBackground"), imp_of(&updater_check_in_background),
                "v@:");
  Class item = rt.define_class("SUAppcastItem", ns_object);
  rt.add_method(item, rt.register_selector("displayVersionString"), imp_of(&object_property), "@@:");
  Class error = rt.define_class("NSError", ns_object);
  rt.add_method(error, rt.register_selector("localizedDescription"), imp_of(&object_property), "@@:");

  state_->updater_class = updater;
  state_->item_class = item;
  state_->error_class = error;
}

StandInUpdateFramework::~StandInUpdateFramework() { delete state_; }

Id StandInUpdateFramework::shared_updater() const {
  std::lock_guard lock(state_->mu);
  return state_->shared_updater;
}

Id StandInUpdateFramework::delegate() const {
  std::lock_guard lock(state_->mu);
  return state_->delegate;
}

Id StandInUpdateFramework::make_item(Id display_version_string) {
  Id item = runtime_.create_instance(state_->item_class);
  std::lock_guard lock(state_->mu);
  state_->properties[item] = display_version_string;
  return item;
}

Id StandInUpdateFramework::make_error(Id localized_description) {
  Id error = runtime_.create_instance(state_->error_class);
  std::lock_guard lock(state_->mu);
  state_->properties[error] = localized_description;
  return error;
}

std::optional<std::string> StandInUpdateFramework::ask_feed_url() {
  Id answer = runtime_.send_returning_object_with_object(delegate(), runtime_.register_selector("feedURLStringForUpdater:"),
                                                        shared_updater());
  const char* text = runtime_.utf8_of_string(answer);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

void StandInUpdateFramework::did_find_valid_update(Id item) {
  runtime_.send_with_objects(delegate(), runtime_.register_selector("updater:didFindValidUpdate:"), shared_updater(),
                             item);
}

void StandInUpdateFramework::did_not_find_update() {
  runtime_.send_with_object(delegate(), runtime_.register_selector("updaterDidNotFindUpdate:"), shared_updater());
}

void StandInUpdateFramework::will_install_update(Id item) {
  runtime_.send_with_objects(delegate(), runtime_.register_selector("updater:willInstallUpdate:"), shared_updater(),
                             item);
}

void StandInUpdateFramework::did_abort(Id error) {
  runtime_.send_with_objects(delegate(), runtime_.register_selector("updater:didAbortWithError:"), shared_updater(),
                             error);
}

void link_stand_in_update_framework(LinuxObjcRuntime& runtime) {
  LINKED = new StandInUpdateFramework(runtime);
  LINKED_STATE = LINKED->state_;
}

StandInUpdateFramework& stand_in_update_framework() {
  (void)linux_objc_runtime();  // links the stand-in
  return *LINKED;
}

namespace {

StandInUpdateFramework::State& linked_state() { return *LINKED_STATE; }

Id updater_shared(Id, Sel) {
  auto& rt = linux_objc_runtime();
  auto& s = linked_state();
  std::lock_guard lock(s.mu);
  if (s.shared_updater == nullptr) s.shared_updater = rt.create_instance(s.updater_class);
  return s.shared_updater;
}

void updater_set_delegate(Id, Sel, Id delegate) {
  auto& s = linked_state();
  std::lock_guard lock(s.mu);
  s.delegate = delegate;
}

// A check of a file:// feed, as the framework would make it on its own
// thread: the first sparkle:version="..." of the feed is an update, which is
// found and then installed; a feed without one has no update; a feed that
// cannot be read aborts the check. Other feeds are left alone (the stand-in
// has no network), so the check simply stays pending.
void check_file_feed() {
  auto& rt = linux_objc_runtime();
  auto& fw = stand_in_update_framework();
  const auto url = fw.ask_feed_url();
  if (!url || !url->starts_with("file://")) return;
  std::ifstream in(url->substr(7), std::ios::binary);
  std::stringstream feed;
  feed << in.rdbuf();
  if (!in) {
    fw.did_abort(fw.make_error(rt.make_string("The update feed could not be read.")));
    return;
  }
  const std::string text = feed.str();
  constexpr std::string_view kVersion = "sparkle:version=\"";
  const auto at = text.find(kVersion);
  const auto end = at == std::string::npos ? at : text.find('"', at + kVersion.size());
  if (end == std::string::npos) {
    fw.did_not_find_update();
    return;
  }
  Id item = fw.make_item(rt.make_string(text.substr(at + kVersion.size(), end - at - kVersion.size())));
  fw.did_find_valid_update(item);
  fw.will_install_update(item);
}

// Without a thread to spare, the check runs on the caller's: a late answer
// beats none, and no exception may leave a method of the class table.
void updater_check_in_background(Id, Sel) {
  if (!zorv_pellux_common::start_thread("update-check", check_file_feed, {.detached = true})) check_file_feed();
}

// The item's displayVersionString and the error's localizedDescription.
Id object_property(Id self, Sel) {
  auto& s = linked_state();
  std::lock_guard lock(s.mu);
  const auto it = s.properties.find(self);
  return it == s.properties.end() ? nullptr : it->second;
}

}  // namespace

}  // namespace zorv_pellux_client_updater::platform
