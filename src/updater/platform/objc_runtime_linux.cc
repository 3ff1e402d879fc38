/*
 * Emulates the Objective-C runtime inside the process. Classes, selectors and objects live in maps
 * and a deque inside one mutex-guarded State, and nothing is ever erased, so every handle stays
 * valid. Selectors are interned by name, so two Sels are equal exactly when their names are. A
 * send finds the receiver's method along the superclass chain, checks the method's type encoding
 * against the one the send wrapper implies, and calls the implementation after releasing the lock.
 * The constructor seeds NSObject with alloc and init and defines NSString, and linux_objc_runtime
 * builds the single process instance and links the update framework's classes into it.
 */
#include "updater/platform/objc_runtime_linux.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/crash_reporter.h"
#include "common/base/text.h"
#include "updater/platform/update_framework_linux.h"

namespace zorv_pellux_client_updater::platform {

// State::selector makes one of these per distinct name, and a Sel points at it, so comparing two
// Sels compares their names.
struct ObjcSelector {
  std::string name;
};

// Instances and classes are both ObjcObjects, so an Id can point at either. find_method, name_of,
// class_of and utf8_of_string branch on is_class to tell them apart.
struct ObjcObject {
  ObjcObject(Class isa_in, bool is_class_in) : isa(isa_in), is_class(is_class_in) {}
  virtual ~ObjcObject() = default;
  Class isa;      // the object's class; nullptr for a class object
  // True only for ObjcClassInfo. Objects from new_object always get false.
  bool is_class;
  // NSString: its text (nothing: UTF8String answers NULL).
  std::optional<std::string> text;
};

namespace {
// One entry of a method list. types is compared byte for byte by dispatch with the encoding of the
// send that reaches it.
struct Method {
  Sel sel;
  Imp imp;
  std::string types;
};
}  // namespace

// A class is itself an object, with a null isa and is_class true, so an Id to it can receive class
// messages such as alloc. registered matters only to get_class; dispatch and every other call work
// on an unregistered class too.
struct ObjcClassInfo : ObjcObject {
  ObjcClassInfo(std::string name_in, Class super_in)
      : ObjcObject(nullptr, true), name(std::move(name_in)), superclass(super_in) {}
  std::string name;
  Class superclass;
  std::vector<Method> methods;        // instance methods
  std::vector<Method> class_methods;  // messages to the class itself
  bool registered = false;
};

// Class derives from ObjcObject, so the class pointer converts to an Id without a cast.
Id as_id(Class cls) { return cls; }

struct LinuxObjcRuntime::State {
  // Guards all three tables and every method list. dispatch releases it before calling an
  // implementation, so an implementation that sends messages does not deadlock.
  mutable std::mutex mu;
  std::map<std::string, std::unique_ptr<ObjcSelector>, std::less<>> selectors;
  std::map<std::string, std::unique_ptr<ObjcClassInfo>, std::less<>> classes;
  // Objects are never removed, so every Id handed out stays valid for the life of the runtime.
  std::deque<std::unique_ptr<ObjcObject>> objects;

  // The first call for a name creates the selector, and every later call answers the same pointer.
  // The caller holds mu.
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

  // Adds the method, or with `replace` swaps the implementation of the one
  // the class has; answers the implementation it replaced.
  Imp put_method(Class cls, bool class_method, Sel sel, Imp imp, const char* types, bool replace) {
    // Class methods and instance methods are kept in separate lists, so the same selector may
    // appear in both.
    auto& list = class_method ? cls->class_methods : cls->methods;
    for (auto& m : list) {
      if (m.sel != sel) continue;
      // Without replace, an existing entry is left untouched and its implementation is answered;
      // add_method and add_class_method turn that non-null answer into false. With replace, only
      // the implementation is swapped, and the entry keeps the types it was first added with,
      // which dispatch goes on checking.
      if (!replace) return m.imp;
      return std::exchange(m.imp, imp);
    }
    // New entries are appended, which is the order methods_of reports.
    list.push_back(Method{sel, imp, types});
    return nullptr;
  }

  // Search starts at the receiver's class, or at the class itself for a class object, and walks up
  // the superclasses; the first match wins, so a subclass hides its superclass. For example, an
  // instance of a class derived from NSObject that is sent init finds nothing in its own list and
  // then finds NSObject's init. Class messages search only class_methods and instance messages
  // only methods.
  const Method* find_method(Id receiver, Sel sel) const {
    const bool to_class = receiver->is_class;
    for (Class c = to_class ? static_cast<Class>(receiver) : receiver->isa; c != nullptr; c = c->superclass) {
      for (const auto& m : to_class ? c->class_methods : c->methods) {
        if (m.sel == sel) return &m;
      }
    }
    return nullptr;
  }

  // Used in panic texts; a nil receiver reads as "nil".
  std::string name_of(Id receiver) const {
    if (receiver == nullptr) return "nil";
    return receiver->is_class ? static_cast<Class>(receiver)->name : receiver->isa->name;
  }
};


namespace {

// Finds the method a message reaches and checks its signature, then calls it
// without holding the lock (a method may send messages itself).
template <class R, class... A>
R dispatch(LinuxObjcRuntime::State& s, Id receiver, Sel sel, std::string_view types, A... args) {
  // Messaging nil answers a value-initialized R (nullptr for Id) without any lookup, as
  // Objective-C messages to nil do.
  if (receiver == nullptr) return R();
  Imp imp = nullptr;
  {
    std::lock_guard lock(s.mu);
    const Method* m = s.find_method(receiver, sel);
    // An unknown selector and a mismatched signature both end the process before anything is
    // called.
    if (m == nullptr) {
      zorv_pellux_common::crash_reporter::panic(
          fmt::format("unrecognized selector {} sent to {}", sel->name, s.name_of(receiver)));
    }
    // The encodings must match exactly. For example, a method added as "v@:@" and sent through
    // send_with_objects ("v@:@@") panics instead of being called with the wrong arguments.
    if (m->types != types) {
      zorv_pellux_common::crash_reporter::panic(fmt::format("{} of {} has the signature {}, sent as {}",
                                                            sel->name, s.name_of(receiver), m->types, types));
    }
    // Only the pointer is copied out under the lock; the call below runs unlocked.
    imp = m->imp;
  }
  // The Imp is cast back to the signature the wrapper passes, and the encoding check above is what
  // ties that signature to the function that was stored.
  return reinterpret_cast<R (*)(Id, Sel, A...)>(imp)(receiver, sel, args...);
}

// Stores any function pointer as an Imp; dispatch casts it back when it calls.
template <class F>
Imp imp_of(F* f) {
  return reinterpret_cast<Imp>(f);
}

// NSObject
Id object_alloc(Id self, Sel) { return linux_objc_runtime().create_instance(static_cast<Class>(self)); }
Id object_init(Id self, Sel) { return self; }

}  // namespace

// NSObject's alloc reaches create_instance, which locks mu; this works because dispatch has
// already released the lock. NSString is defined here because make_string and utf8_of_string look
// it up by name.
LinuxObjcRuntime::LinuxObjcRuntime() : state_(new State) {
  Class ns_object = define_class("NSObject", nullptr);
  add_class_method(ns_object, register_selector("alloc"), imp_of(&object_alloc), "@@:");
  add_method(ns_object, register_selector("init"), imp_of(&object_init), "@@:");
  define_class("NSString", ns_object);
}

// Runs only for a runtime that is deleted; the instance from linux_objc_runtime never is.
LinuxObjcRuntime::~LinuxObjcRuntime() { delete state_; }

// A class that is allocated but not yet registered, or that has been disposed, answers nullptr
// even though it is still in the table.
Class LinuxObjcRuntime::get_class(const char* name) {
  std::lock_guard lock(state_->mu);
  Class cls = state_->find_class(name);
  return cls != nullptr && cls->registered ? cls : nullptr;
}

Sel LinuxObjcRuntime::register_selector(const char* name) {
  std::lock_guard lock(state_->mu);
  return state_->selector(name);
}

// Each send wrapper fixes the type encoding of its own signature. For example, send_with_bool
// reaches only methods added as "v@:B".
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

// The extra-bytes argument is ignored. A name already in the table answers nullptr whether or not
// that class is registered, so a disposed class's name cannot be taken again.
Class LinuxObjcRuntime::allocate_class_pair(Class superclass, const char* name, std::size_t) {
  std::lock_guard lock(state_->mu);
  if (state_->find_class(name) != nullptr) return nullptr;
  auto cls = std::make_unique<ObjcClassInfo>(name, superclass);
  Class raw = cls.get();
  // The table owns the class, and raw stays valid because entries are never erased.
  state_->classes.emplace(name, std::move(cls));
  return raw;
}

bool LinuxObjcRuntime::add_method(Class cls, Sel sel, Imp imp, const char* types) {
  // Null arguments answer false without locking. A selector the class already has as an instance
  // method also answers false, and the old method stays in place.
  if (cls == nullptr || sel == nullptr || imp == nullptr || types == nullptr) return false;
  std::lock_guard lock(state_->mu);
  return state_->put_method(cls, false, sel, imp, types, false) == nullptr;
}

void LinuxObjcRuntime::register_class_pair(Class cls) {
  std::lock_guard lock(state_->mu);
  if (cls != nullptr) cls->registered = true;
}

Id LinuxObjcRuntime::string_from_utf8(const char* text) {
  // Null text and text that is not valid UTF-8 both answer nil instead of a string.
  if (text == nullptr || !zorv_pellux_common::text::is_valid_utf8(text)) return nullptr;
  return make_string(text);
}

const char* LinuxObjcRuntime::utf8_of_string(Id string) {
  if (string == nullptr) return nullptr;
  std::lock_guard lock(state_->mu);
  // Anything but an NSString instance ends the process. A class object is rejected before isa is
  // read, since a class's isa is null.
  if (string->is_class || string->isa->name != "NSString") {
    zorv_pellux_common::crash_reporter::panic("UTF8String sent to " + state_->name_of(string));
  }
  // The pointer refers to the object's own text, which nothing changes after make_string and which
  // lives as long as the object, that is, the process.
  return string->text ? string->text->c_str() : nullptr;
}

// If the name is taken, allocate_class_pair answers nullptr, register_class_pair ignores it, and
// define_class answers nullptr.
Class LinuxObjcRuntime::define_class(const char* name, Class superclass) {
  Class cls = allocate_class_pair(superclass, name, 0);
  register_class_pair(cls);
  return cls;
}

// Follows the same rules as add_method, but works on the list of messages sent to the class
// itself.
bool LinuxObjcRuntime::add_class_method(Class cls, Sel sel, Imp imp, const char* types) {
  if (cls == nullptr || sel == nullptr || imp == nullptr || types == nullptr) return false;
  std::lock_guard lock(state_->mu);
  return state_->put_method(cls, true, sel, imp, types, false) == nullptr;
}

// Only the class's own list is searched, not its superclasses. When that list has no entry for
// sel, the method is appended and nullptr is answered.
Imp LinuxObjcRuntime::replace_method(Class cls, Sel sel, Imp imp, const char* types) {
  std::lock_guard lock(state_->mu);
  return state_->put_method(cls, false, sel, imp, types, true);
}

Imp LinuxObjcRuntime::replace_class_method(Class cls, Sel sel, Imp imp, const char* types) {
  std::lock_guard lock(state_->mu);
  return state_->put_method(cls, true, sel, imp, types, true);
}

// Only lookup by name is affected; the class object, its methods and its instances all remain.
void LinuxObjcRuntime::dispose_class_pair(Class cls) {
  std::lock_guard lock(state_->mu);
  if (cls != nullptr) cls->registered = false;
}

// Reached through NSObject's alloc, after dispatch has released the lock.
Id LinuxObjcRuntime::create_instance(Class cls) {
  std::lock_guard lock(state_->mu);
  return state_->new_object(cls);
}

Id LinuxObjcRuntime::make_string(std::optional<std::string> text) {
  std::lock_guard lock(state_->mu);
  // Fetches NSString from the table directly, so it works whether or not the class is registered.
  Id string = state_->new_object(state_->find_class("NSString"));
  string->text = std::move(text);
  return string;
}

// Reads without the lock, since a class's name and superclass are set at allocation and never
// changed.
std::string LinuxObjcRuntime::class_name(Class cls) const { return cls == nullptr ? "Nil" : cls->name; }

// A class object answers nullptr instead of a metaclass; nil also answers nullptr.
Class LinuxObjcRuntime::class_of(Id object) const {
  if (object == nullptr) return nullptr;
  return object->is_class ? nullptr : object->isa;
}

Class LinuxObjcRuntime::superclass_of(Class cls) const { return cls == nullptr ? nullptr : cls->superclass; }

// Lists only the class's own instance methods, not inherited methods or class methods.
std::vector<MethodInfo> LinuxObjcRuntime::methods_of(Class cls) const {
  std::vector<MethodInfo> out;
  if (cls == nullptr) return out;
  std::lock_guard lock(state_->mu);
  for (const auto& m : cls->methods) out.push_back({m.sel->name, m.types});
  return out;
}

// The first call builds the runtime; static initialization runs that once, even when several
// threads make the first call together.
LinuxObjcRuntime& linux_objc_runtime() {
  // Never destroyed: delegate calls may arrive while the process exits.
  static LinuxObjcRuntime& runtime = *[] {
    auto* created = new LinuxObjcRuntime();
    // Linking finishes before the reference is published, so every caller sees the framework's
    // classes already defined.
    link_stand_in_update_framework(*created);
    return created;
  }();
  return runtime;
}

// objc_runtime and linux_objc_runtime answer the same object.
ObjcRuntime& objc_runtime() { return linux_objc_runtime(); }

}  // namespace zorv_pellux_client_updater::platform
