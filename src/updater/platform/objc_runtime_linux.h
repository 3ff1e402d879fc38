// The Objective-C runtime as it stands in on Linux: an in-process class table
// with message dispatch by selector and type encoding, and the root classes
// NSObject and NSString. A library that brings classes of its own defines
// them with define_class, as a linked framework's classes exist from the
// start; the process runtime has the update framework's stand-in linked in
// (update_framework_linux.h), as the product links the framework.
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

  // Sends with the signatures the framework uses towards its delegate.
  Id send_returning_object_with_object(Id receiver, Sel sel, Id arg);   // "@@:@"
  void send_with_objects(Id receiver, Sel sel, Id first, Id second);    // "v@:@@"

  // A registered class, as a linked library's classes are: nullptr when a
  // class of that name exists.
  Class define_class(const char* name, Class superclass);
  // A method the class itself answers (a class method), as add_method.
  bool add_class_method(Class cls, Sel sel, Imp imp, const char* types);
  // class_replaceMethod, for instance and class methods: the class's own
  // method for `sel` runs `imp` from now on; answers the implementation it
  // replaced, or nullptr when the class had none and `imp` was added.
  Imp replace_method(Class cls, Sel sel, Imp imp, const char* types);
  Imp replace_class_method(Class cls, Sel sel, Imp imp, const char* types);
  // objc_disposeClassPair as far as lookup goes: get_class no longer finds
  // the class until register_class_pair registers it again. Nothing is freed:
  // its objects still answer their messages.
  void dispose_class_pair(Class cls);

  // class_createInstance: a new object of the class.
  Id create_instance(Class cls);
  // An NSString of any bytes; nothing makes a string without a UTF-8 form,
  // which answers UTF8String with NULL, as a string that cannot be converted
  // does.
  Id make_string(std::optional<std::string> text);

  // What the runtime's introspection functions tell.
  std::string class_name(Class cls) const;
  Class class_of(Id object) const;
  Class superclass_of(Class cls) const;
  // The instance methods the class itself was given, in the order added.
  std::vector<MethodInfo> methods_of(Class cls) const;

  struct State;

 private:
  State* state_;  // owned; see the destructor
};

// The process runtime as its Linux type (the same object as objc_runtime()),
// with the update framework's stand-in linked in.
LinuxObjcRuntime& linux_objc_runtime();

}  // namespace zorv_pellux_client_updater::platform
