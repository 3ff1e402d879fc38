// The Objective-C runtime operations the update-framework driver uses, behind
// one interface. On macOS they are the runtime's own functions; elsewhere an
// in-process class table stands in (objc_runtime_linux.h), so the driver runs
// every step here too.
//
// Conventions shared with the real runtime: a message to nil does nothing and
// answers nil; classes are objects and receive class messages; objects and
// classes are never freed by this interface.
#pragma once

#include <cstddef>

namespace zorv_pellux_client_updater::platform {

struct ObjcObject;
struct ObjcClassInfo;
struct ObjcSelector;

using Id = ObjcObject*;            // an object reference; nullptr is nil
using Class = ObjcClassInfo*;      // a class; nullptr is Nil
using Sel = const ObjcSelector*;   // a registered selector
using Imp = void (*)();            // a method implementation, cast to its real type when sent

// A class used as the receiver of a class message.
Id as_id(Class cls);

class ObjcRuntime {
 public:
  virtual ~ObjcRuntime() = default;

  // The registered class named `name`, or nullptr.
  virtual Class get_class(const char* name) = 0;
  // The selector named `name`; the same name always gives the same selector.
  virtual Sel register_selector(const char* name) = 0;

  // Message sends, one per signature the driver needs (type encoding in
  // brackets). A receiver without a method for the selector, or with one of
  // another signature, is a programming fault and ends the process.
  virtual Id send_returning_object(Id receiver, Sel sel) = 0;          // "@@:"
  virtual void send(Id receiver, Sel sel) = 0;                         // "v@:"
  virtual void send_with_object(Id receiver, Sel sel, Id arg) = 0;     // "v@:@"
  virtual void send_with_bool(Id receiver, Sel sel, bool arg) = 0;     // "v@:B" (BOOL)

  // objc_allocateClassPair: nullptr when a class of that name exists.
  virtual Class allocate_class_pair(Class superclass, const char* name, std::size_t extra_bytes) = 0;
  // class_addMethod: false when the class itself already has the selector.
  virtual bool add_method(Class cls, Sel sel, Imp imp, const char* types) = 0;
  // objc_registerClassPair: from now on get_class finds the class.
  virtual void register_class_pair(Class cls) = 0;

  // [NSString stringWithUTF8String:]: an autoreleased string, nil for nullptr.
  virtual Id string_from_utf8(const char* text) = 0;
  // [string UTF8String]: nullptr for nil. Valid while the string lives.
  virtual const char* utf8_of_string(Id string) = 0;
};

// The runtime of this process; lives for the whole process.
ObjcRuntime& objc_runtime();

}  // namespace zorv_pellux_client_updater::platform
