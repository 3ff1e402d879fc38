// The Objective-C runtime of macOS behind ObjcRuntime: our handles are the
// runtime's own pointers under other names, and every send goes through
// objc_msgSend cast to the signature of the message.
#include "updater/platform/objc_runtime.h"

#include <objc/message.h>
#include <objc/runtime.h>

namespace zorv_pellux_client_updater::platform {
namespace {

::id to_objc(Id object) { return reinterpret_cast<::id>(object); }
// A handle and the runtime's pointer share their bits: every conversion is a reinterpret_cast with
// no lookup.
Id from_objc(::id object) { return reinterpret_cast<Id>(object); }
::Class to_objc(Class cls) { return reinterpret_cast<::Class>(cls); }
Class from_objc(::Class cls) { return reinterpret_cast<Class>(cls); }
::SEL to_objc(Sel sel) { return reinterpret_cast<::SEL>(const_cast<ObjcSelector*>(sel)); }

// objc_msgSend is called through a cast to the signature of the message. R and A come from the
// wrapper, so a wrapper with the wrong types calls the method with the wrong ones.
template <class R, class... A>
R send_message(Id receiver, Sel sel, A... args) {
  return reinterpret_cast<R (*)(::id, ::SEL, A...)>(objc_msgSend)(to_objc(receiver), to_objc(sel), args...);
}

class MacObjcRuntime final : public ObjcRuntime {
 public:
  Class get_class(const char* name) override { return from_objc(objc_getClass(name)); }
  Sel register_selector(const char* name) override { return reinterpret_cast<Sel>(sel_registerName(name)); }

  Id send_returning_object(Id receiver, Sel sel) override { return from_objc(send_message<::id>(receiver, sel)); }
  void send(Id receiver, Sel sel) override { send_message<void>(receiver, sel); }
  void send_with_object(Id receiver, Sel sel, Id arg) override { send_message<void>(receiver, sel, to_objc(arg)); }
  void send_with_bool(Id receiver, Sel sel, bool arg) override {
    // The bool is turned into the runtime's BOOL so the argument matches the method's declared
    // type.
    send_message<void>(receiver, sel, static_cast<BOOL>(arg ? YES : NO));
  }

  // extra_bytes is passed through to the runtime here, whereas the Linux runtime ignores it.
  Class allocate_class_pair(Class superclass, const char* name, std::size_t extra_bytes) override {
    return from_objc(objc_allocateClassPair(to_objc(superclass), name, extra_bytes));
  }
  bool add_method(Class cls, Sel sel, Imp imp, const char* types) override {
    return class_addMethod(to_objc(cls), to_objc(sel), reinterpret_cast<IMP>(imp), types);
  }
  void register_class_pair(Class cls) override { objc_registerClassPair(to_objc(cls)); }

  // Builds the string by sending stringWithUTF8String: to the NSString class; null text answers
  // nil without any send.
  Id string_from_utf8(const char* text) override {
    if (text == nullptr) return nullptr;
    return from_objc(send_message<::id>(as_id(get_class("NSString")), register_selector("stringWithUTF8String:"), text));
  }
  const char* utf8_of_string(Id string) override {
    // nil answers nullptr without any message being sent.
    if (string == nullptr) return nullptr;
    return send_message<const char*>(string, register_selector("UTF8String"));
  }
};

}  // namespace

// In the runtime a class pointer is already an object pointer, so the conversion is only a cast.
Id as_id(Class cls) { return reinterpret_cast<Id>(cls); }

ObjcRuntime& objc_runtime() {
  // Allocated on the heap and never deleted, so the runtime object is still there after static
  // destructors have run.
  static MacObjcRuntime& runtime = *new MacObjcRuntime();
  return runtime;
}

}  // namespace zorv_pellux_client_updater::platform
