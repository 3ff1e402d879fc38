/*
 * Records every message sent to the SUUpdater class and its shared instance. It does this by
 * replacing five of its methods through the Linux Objective-C runtime with wrappers that log a
 * line and then forward to the saved implementation. The first call to update_framework_hooks()
 * makes the replacement once and keeps the displaced implementations in a process-wide HookState,
 * which also holds the message log and the nil switch behind one mutex. The member functions read
 * or change that state, so they rely on install() having run, which getting the hooks object
 * ensures.
 */
#include "update_framework_hooks.h"

#include <mutex>
#include <utility>

#include "updater/platform/objc_runtime_linux.h"

namespace zorv_pellux_client_updater::platform {
namespace {

using SharedUpdater = Id (*)(Id, Sel);
using TakesObject = void (*)(Id, Sel, Id);
using TakesBool = void (*)(Id, Sel, bool);
using TakesNothing = void (*)(Id, Sel);

// The framework's own implementations, kept when the wrappers replace them.
struct Originals {
  // Looked up by name at install time; set_linked later registers or disposes this same class, so
  // it must stay set even while the class is unlinked.
  Class updater_class = nullptr;
  SharedUpdater shared_updater = nullptr;
  TakesObject set_delegate = nullptr;
  TakesBool set_auto_checks = nullptr;
  TakesBool set_auto_downloads = nullptr;
  TakesNothing check_in_background = nullptr;
};

struct HookState {
  std::mutex mu;
  bool shared_updater_nil = false;
  std::vector<std::string> messages;
  Originals originals;  // written once, before any wrapper runs
};

HookState& hook_state() {
  static HookState& state = *new HookState;  // never destroyed, as the runtime
  return state;
}

void record(std::string message) {
  auto& h = hook_state();
  std::lock_guard lock(h.mu);
  h.messages.push_back(std::move(message));
}

std::string yes_no(bool yes) { return yes ? "YES" : "NO"; }

Id wrapped_shared_updater(Id self, Sel sel) {
  auto& h = hook_state();
  {
    std::lock_guard lock(h.mu);
    h.messages.emplace_back("sharedUpdater");
    // The call is still recorded when it answers nil, and the framework's implementation is not
    // run.
    if (h.shared_updater_nil) return nullptr;
  }
  // Called after the lock is released, so the framework code never runs while mu is held.
  return h.originals.shared_updater(self, sel);
}

void wrapped_set_delegate(Id self, Sel sel, Id delegate) {
  auto& rt = linux_objc_runtime();
  record("setDelegate: " + (delegate == nullptr ? std::string("nil") : rt.class_name(rt.class_of(delegate))));
  hook_state().originals.set_delegate(self, sel, delegate);
}

void wrapped_set_auto_checks(Id self, Sel sel, bool yes) {
  record("setAutomaticallyChecksForUpdates: " + yes_no(yes));
  hook_state().originals.set_auto_checks(self, sel, yes);
}

void wrapped_set_auto_downloads(Id self, Sel sel, bool yes) {
  record("setAutomaticallyDownloadsUpdates: " + yes_no(yes));
  hook_state().originals.set_auto_downloads(self, sel, yes);
}

void wrapped_check_in_background(Id self, Sel sel) {
  record("checkForUpdatesInBackground");
  hook_state().originals.check_in_background(self, sel);
}

template <class F>
F swap_in(Class cls, const char* selector, F wrapper, const char* types, bool class_method = false) {
  auto& rt = linux_objc_runtime();
  Sel sel = rt.register_selector(selector);
  // Each replace call returns the implementation it displaced, which is cast back to the wrapper's
  // own signature so it can be called with the same arguments; types is the runtime's type
  // encoding, e.g. "v@:B" for void(self, _cmd, bool).
  Imp imp = reinterpret_cast<Imp>(wrapper);
  return reinterpret_cast<F>(class_method ? rt.replace_class_method(cls, sel, imp, types)
                                          : rt.replace_method(cls, sel, imp, types));
}

void install() {
  auto& o = hook_state().originals;
  o.updater_class = linux_objc_runtime().get_class("SUUpdater");
  o.shared_updater = swap_in(o.updater_class, "sharedUpdater", &wrapped_shared_updater, "@@:", true);
  o.set_delegate = swap_in(o.updater_class, "setDelegate:", &wrapped_set_delegate, "v@:@");
  o.set_auto_checks = swap_in(o.updater_class, "setAutomaticallyChecksForUpdates:", &wrapped_set_auto_checks, "v@:B");
  o.set_auto_downloads =
      swap_in(o.updater_class, "setAutomaticallyDownloadsUpdates:", &wrapped_set_auto_downloads, "v@:B");
  o.check_in_background = swap_in(o.updater_class, "checkForUpdatesInBackground", &wrapped_check_in_background, "v@:");
}

}  // namespace

void UpdateFrameworkHooks::set_linked(bool linked) {
  auto& rt = linux_objc_runtime();
  Class cls = hook_state().originals.updater_class;
  if (linked) {
    rt.register_class_pair(cls);
  } else {
    rt.dispose_class_pair(cls);
  }
}

void UpdateFrameworkHooks::set_shared_updater_nil(bool nil) {
  auto& h = hook_state();
  std::lock_guard lock(h.mu);
  h.shared_updater_nil = nil;
}

std::vector<std::string> UpdateFrameworkHooks::messages() const {
  auto& h = hook_state();
  std::lock_guard lock(h.mu);
  return h.messages;
}

void UpdateFrameworkHooks::clear_messages() {
  auto& h = hook_state();
  std::lock_guard lock(h.mu);
  h.messages.clear();
}

UpdateFrameworkHooks& update_framework_hooks() {
  // A function-local static runs install() once, even if several threads make the first call
  // together, and before any caller gets the hooks.
  static UpdateFrameworkHooks& hooks = *[] {
    install();
    return new UpdateFrameworkHooks;
  }();
  return hooks;
}

}  // namespace zorv_pellux_client_updater::platform
