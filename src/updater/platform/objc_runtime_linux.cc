#include "updater/platform/objc_runtime_linux.h"

#include <deque>
#include <fstream>
#include <sstream>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/crash_reporter.h"
#include "common/text.h"

namespace zorv_pellux_client_updater::platform {

struct ObjcSelector {
  std::string name;
};

struct ObjcObject {
  ObjcObject(Class isa_in, bool is_class_in) : isa(isa_in), is_class(is_class_in) {}
  virtual ~ObjcObject() = default;
  Class isa;      // the object's class; nullptr for a class object
  bool is_class;
  // NSString: its text (nothing: UTF8String answers NULL). Item and error:
  // the string they answer for their one property.
  std::optional<std::string> text;
  Id property = nullptr;
};

namespace {
struct Method {
  Sel sel;
  Imp imp;
  std::string types;
};
}  // namespace

struct ObjcClassInfo : ObjcObject {
  ObjcClassInfo(std::string name_in, Class super_in)
      : ObjcObject(nullptr, true), name(std::move(name_in)), superclass(super_in) {}
  std::string name;
  Class superclass;
  std::vector<Method> methods;        // instance methods
  std::vector<Method> class_methods;  // messages to the class itself
  bool registered = false;
};

Id as_id(Class cls) { return cls; }

struct LinuxObjcRuntime::State {
  mutable std::mutex mu;
  std::map<std::string, std::unique_ptr<ObjcSelector>, std::less<>> selectors;
  std::map<std::string, std::unique_ptr<ObjcClassInfo>, std::less<>> classes;
  std::deque<std::unique_ptr<ObjcObject>> objects;

  // The stand-in framework.
  bool linked = true;
  bool shared_updater_nil = false;
  Id shared_updater = nullptr;
  Id delegate = nullptr;
  std::vector<std::string> messages;

  Sel selector(std::string_view name) {
    auto it = selectors.find(name);
    if (it == selectors.end()) {
      it = selectors.emplace(std::string(name), std::make_unique<ObjcSelector>(ObjcSelector{std::string(name)})).first;
    }
    return it->second.get();
  }

  Class find_class(std::string_view name) const {
    auto it = classes.find(name);
    return it == classes.end() ? nullptr : it->second.get();
  }

  Id new_object(Class cls) {
    objects.push_back(std::make_unique<ObjcObject>(cls, false));
    return objects.back().get();
  }

  const Method* find_method(Id receiver, Sel sel) const {
    const bool to_class = receiver->is_class;
    for (Class c = to_class ? static_cast<Class>(receiver) : receiver->isa; c != nullptr; c = c->superclass) {
      for (const auto& m : to_class ? c->class_methods : c->methods) {
        if (m.sel == sel) return &m;
      }
    }
    return nullptr;
  }

  std::string name_of(Id receiver) const {
    if (receiver == nullptr) return "nil";
    return receiver->is_class ? static_cast<Class>(receiver)->name : receiver->isa->name;
  }
};

namespace {

LinuxObjcRuntime::State& state() { return linux_objc_runtime().state(); }

// Finds the method a message reaches and checks its signature, then calls it
// without holding the lock (a method may send messages itself).
template <class R, class... A>
R dispatch(LinuxObjcRuntime::State& s, Id receiver, Sel sel, std::string_view types, A... args) {
  if (receiver == nullptr) return R();
  Imp imp = nullptr;
  {
    std::lock_guard lock(s.mu);
    const Method* m = s.find_method(receiver, sel);
    if (m == nullptr) {
      zorv_pellux_common::crash_reporter::panic(
          fmt::format("unrecognized selector {} sent to {}", sel->name, s.name_of(receiver)));
    }
    if (m->types != types) {
      zorv_pellux_common::crash_reporter::panic(fmt::format("{} of {} has the signature {}, sent as {}",
                                                            sel->name, s.name_of(receiver), m->types, types));
    }
    imp = m->imp;
  }
  return reinterpret_cast<R (*)(Id, Sel, A...)>(imp)(receiver, sel, args...);
}

void add_builtin(ObjcClassInfo* cls, bool class_method, LinuxObjcRuntime::State& s, std::string_view name,
                 Imp imp, std::string types) {
  (class_method ? cls->class_methods : cls->methods).push_back(Method{s.selector(name), imp, std::move(types)});
}

template <class F>
Imp imp_of(F* f) {
  return reinterpret_cast<Imp>(f);
}

// NSObject
Id object_alloc(Id self, Sel) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  return s.new_object(static_cast<Class>(self));
}
Id object_init(Id self, Sel) { return self; }

// The stand-in SUUpdater.
void record(std::string message) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.messages.push_back(std::move(message));
}
Id updater_shared(Id, Sel) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.messages.emplace_back("sharedUpdater");
  if (s.shared_updater_nil) return nullptr;
  if (s.shared_updater == nullptr) s.shared_updater = s.new_object(s.find_class("SUUpdater"));
  return s.shared_updater;
}
void updater_set_delegate(Id, Sel, Id delegate) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.messages.push_back("setDelegate: " + s.name_of(delegate));
  s.delegate = delegate;
}
void updater_set_auto_checks(Id, Sel, bool yes) {
  record(std::string("setAutomaticallyChecksForUpdates: ") + (yes ? "YES" : "NO"));
}
void updater_set_auto_downloads(Id, Sel, bool yes) {
  record(std::string("setAutomaticallyDownloadsUpdates: ") + (yes ? "YES" : "NO"));
}
// A check of a file:// feed, as the framework would make it on its own
// thread: the first sparkle:version="..." of the feed is an update, which is
// found and then installed; a feed without one has no update; a feed that
// cannot be read aborts the check. Other feeds are left alone (the stand-in
// has no network), so the check simply stays pending.
void check_file_feed() {
  auto& fw = linux_objc_runtime().update_framework();
  const auto url = fw.ask_feed_url();
  if (!url || !url->starts_with("file://")) return;
  std::ifstream in(url->substr(7), std::ios::binary);
  std::stringstream feed;
  feed << in.rdbuf();
  if (!in) {
    fw.did_abort(fw.make_error(fw.make_string("The update feed could not be read.")));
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
  Id item = fw.make_item(fw.make_string(text.substr(at + kVersion.size(), end - at - kVersion.size())));
  fw.did_find_valid_update(item);
  fw.will_install_update(item);
}

void updater_check_in_background(Id, Sel) {
  record("checkForUpdatesInBackground");
  std::thread(check_file_feed).detach();
}

// The item's displayVersionString and the error's localizedDescription.
Id object_property(Id self, Sel) { return self->property; }

}  // namespace

LinuxObjcRuntime::LinuxObjcRuntime() : state_(new State), framework_(*this) {
  auto& s = *state_;
  auto define = [&s](std::string name, Class super) {
    auto cls = std::make_unique<ObjcClassInfo>(name, super);
    cls->registered = true;
    ObjcClassInfo* raw = cls.get();
    s.classes.emplace(std::move(name), std::move(cls));
    return raw;
  };
  ObjcClassInfo* ns_object = define("NSObject", nullptr);
  add_builtin(ns_object, true, s, "alloc", imp_of(&object_alloc), "@@:");
  add_builtin(ns_object, false, s, "init", imp_of(&object_init), "@@:");
  define("NSString", ns_object);

  ObjcClassInfo* updater = define("SUUpdater", ns_object);
  add_builtin(updater, true, s, "sharedUpdater", imp_of(&updater_shared), "@@:");
  add_builtin(updater, false, s, "setDelegate:", imp_of(&updater_set_delegate), "v@:@");
  add_builtin(updater, false, s, "setAutomaticallyChecksForUpdates:", imp_of(&updater_set_auto_checks), "v@:B");
  add_builtin(updater, false, s, "setAutomaticallyDownloadsUpdates:", imp_of(&updater_set_auto_downloads), "v@:B");
  add_builtin(updater, false, s, "checkForUpdatesInBackground", imp_of(&updater_check_in_background), "v@:");
  ObjcClassInfo* item = define("SUAppcastItem", ns_object);
  add_builtin(item, false, s, "displayVersionString", imp_of(&object_property), "@@:");
  ObjcClassInfo* error = define("NSError", ns_object);
  add_builtin(error, false, s, "localizedDescription", imp_of(&object_property), "@@:");
}

LinuxObjcRuntime::~LinuxObjcRuntime() { delete state_; }

Class LinuxObjcRuntime::get_class(const char* name) {
  std::lock_guard lock(state_->mu);
  if (!state_->linked && std::string_view(name) == "SUUpdater") return nullptr;
  Class cls = state_->find_class(name);
  return cls != nullptr && cls->registered ? cls : nullptr;
}

Sel LinuxObjcRuntime::register_selector(const char* name) {
  std::lock_guard lock(state_->mu);
  return state_->selector(name);
}

Id LinuxObjcRuntime::send_returning_object(Id receiver, Sel sel) {
  return dispatch<Id>(*state_, receiver, sel, "@@:");
}
void LinuxObjcRuntime::send(Id receiver, Sel sel) { dispatch<void>(*state_, receiver, sel, "v@:"); }
void LinuxObjcRuntime::send_with_object(Id receiver, Sel sel, Id arg) {
  dispatch<void>(*state_, receiver, sel, "v@:@", arg);
}
void LinuxObjcRuntime::send_with_bool(Id receiver, Sel sel, bool arg) {
  dispatch<void>(*state_, receiver, sel, "v@:B", arg);
}
Id LinuxObjcRuntime::send_returning_object_with_object(Id receiver, Sel sel, Id arg) {
  return dispatch<Id>(*state_, receiver, sel, "@@:@", arg);
}
void LinuxObjcRuntime::send_with_objects(Id receiver, Sel sel, Id first, Id second) {
  dispatch<void>(*state_, receiver, sel, "v@:@@", first, second);
}

Class LinuxObjcRuntime::allocate_class_pair(Class superclass, const char* name, std::size_t) {
  std::lock_guard lock(state_->mu);
  if (state_->find_class(name) != nullptr) return nullptr;
  auto cls = std::make_unique<ObjcClassInfo>(name, superclass);
  Class raw = cls.get();
  state_->classes.emplace(name, std::move(cls));
  return raw;
}

bool LinuxObjcRuntime::add_method(Class cls, Sel sel, Imp imp, const char* types) {
  if (cls == nullptr || sel == nullptr || imp == nullptr || types == nullptr) return false;
  std::lock_guard lock(state_->mu);
  for (const auto& m : cls->methods) {
    if (m.sel == sel) return false;
  }
  cls->methods.push_back(Method{sel, imp, types});
  return true;
}

void LinuxObjcRuntime::register_class_pair(Class cls) {
  std::lock_guard lock(state_->mu);
  if (cls != nullptr) cls->registered = true;
}

Id LinuxObjcRuntime::string_from_utf8(const char* text) {
  if (text == nullptr || !zorv_pellux_common::text::is_valid_utf8(text)) return nullptr;
  std::lock_guard lock(state_->mu);
  Id string = state_->new_object(state_->find_class("NSString"));
  string->text = text;
  return string;
}

const char* LinuxObjcRuntime::utf8_of_string(Id string) {
  if (string == nullptr) return nullptr;
  std::lock_guard lock(state_->mu);
  if (string->is_class || string->isa->name != "NSString") {
    zorv_pellux_common::crash_reporter::panic("UTF8String sent to " + state_->name_of(string));
  }
  return string->text ? string->text->c_str() : nullptr;
}

std::string LinuxObjcRuntime::class_name(Class cls) const { return cls == nullptr ? "Nil" : cls->name; }

Class LinuxObjcRuntime::class_of(Id object) const {
  if (object == nullptr) return nullptr;
  return object->is_class ? nullptr : object->isa;
}

Class LinuxObjcRuntime::superclass_of(Class cls) const { return cls == nullptr ? nullptr : cls->superclass; }

bool LinuxObjcRuntime::is_registered(Class cls) const {
  std::lock_guard lock(state_->mu);
  return cls != nullptr && cls->registered;
}

std::vector<MethodInfo> LinuxObjcRuntime::methods_of(Class cls) const {
  std::vector<MethodInfo> out;
  if (cls == nullptr) return out;
  std::lock_guard lock(state_->mu);
  for (const auto& m : cls->methods) out.push_back({m.sel->name, m.types});
  return out;
}

// ---- The stand-in framework's test side ----

void StandInUpdateFramework::set_linked(bool linked) {
  std::lock_guard lock(runtime_.state().mu);
  runtime_.state().linked = linked;
}

void StandInUpdateFramework::set_shared_updater_nil(bool nil) {
  std::lock_guard lock(runtime_.state().mu);
  runtime_.state().shared_updater_nil = nil;
}

std::vector<std::string> StandInUpdateFramework::messages() const {
  std::lock_guard lock(runtime_.state().mu);
  return runtime_.state().messages;
}

void StandInUpdateFramework::clear_messages() {
  std::lock_guard lock(runtime_.state().mu);
  runtime_.state().messages.clear();
}

Id StandInUpdateFramework::shared_updater() const {
  std::lock_guard lock(runtime_.state().mu);
  return runtime_.state().shared_updater;
}

Id StandInUpdateFramework::delegate() const {
  std::lock_guard lock(runtime_.state().mu);
  return runtime_.state().delegate;
}

Id StandInUpdateFramework::make_string(std::optional<std::string> text) {
  auto& s = runtime_.state();
  std::lock_guard lock(s.mu);
  Id string = s.new_object(s.find_class("NSString"));
  string->text = std::move(text);
  return string;
}

namespace {
// An object of `class_name` that answers `property` for its one property.
Id make_with_property(LinuxObjcRuntime::State& s, std::string_view class_name, Id property) {
  std::lock_guard lock(s.mu);
  Id object = s.new_object(s.find_class(class_name));
  object->property = property;
  return object;
}
}  // namespace

Id StandInUpdateFramework::make_item(Id display_version_string) {
  return make_with_property(runtime_.state(), "SUAppcastItem", display_version_string);
}

Id StandInUpdateFramework::make_error(Id localized_description) {
  return make_with_property(runtime_.state(), "NSError", localized_description);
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

#if defined(__linux__)
LinuxObjcRuntime& linux_objc_runtime() {
  // Never destroyed: delegate calls may arrive while the process exits.
  static LinuxObjcRuntime& runtime = *new LinuxObjcRuntime();
  return runtime;
}

ObjcRuntime& objc_runtime() { return linux_objc_runtime(); }
#endif

}  // namespace zorv_pellux_client_updater::platform
