// The macOS implementation of SystemPlatform: system control values from
// sysctlbyname and the product version from the system's version property list.
#include "common/base/platform/system_platform.h"

#include <CoreFoundation/CoreFoundation.h>
#include <sys/sysctl.h>
#include <sys/types.h>

#include <string>
#include <thread>

namespace zorv_pellux_common::platform {
namespace {

// Releases a CoreFoundation object when the scope ends.
template <class T>
struct CfRef {
  T ref = nullptr;
  ~CfRef() {
    if (ref != nullptr) CFRelease(ref);
  }
};

class MacSystemPlatform final : public SystemPlatform {
 public:
  std::optional<std::int32_t> sysctl_int32(std::string_view name) const override {
    std::int32_t value = 0;
    std::size_t size = sizeof(value);
    if (::sysctlbyname(std::string(name).c_str(), &value, &size, nullptr, 0) != 0) return std::nullopt;
    return value;
  }

  std::optional<std::string> os_product_version() const override {
    static constexpr char kPath[] = "/System/Library/CoreServices/SystemVersion.plist";
    CfRef<CFURLRef> url{CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(kPath), sizeof(kPath) - 1, false)};
    if (url.ref == nullptr) return std::nullopt;
    CfRef<CFReadStreamRef> stream{CFReadStreamCreateWithFile(kCFAllocatorDefault, url.ref)};
    if (stream.ref == nullptr || !CFReadStreamOpen(stream.ref)) return std::nullopt;
    CfRef<CFPropertyListRef> plist{
        CFPropertyListCreateWithStream(kCFAllocatorDefault, stream.ref, 0, kCFPropertyListImmutable, nullptr, nullptr)};
    CFReadStreamClose(stream.ref);
    if (plist.ref == nullptr || CFGetTypeID(plist.ref) != CFDictionaryGetTypeID()) return std::nullopt;
    const auto version = CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist.ref), CFSTR("ProductVersion"));
    if (version == nullptr || CFGetTypeID(version) != CFStringGetTypeID()) return std::nullopt;
    char buffer[64];
    if (!CFStringGetCString(static_cast<CFStringRef>(version), buffer, sizeof(buffer), kCFStringEncodingUTF8)) {
      return std::nullopt;
    }
    return std::string(buffer);
  }

  // macOS has no affinity mask: the process may run on every CPU.
  std::size_t usable_cpu_count() const override { return std::thread::hardware_concurrency(); }
};

}  // namespace

const SystemPlatform& system_platform() {
  // Never destroyed: the log-file header may ask for the OS version on a
  // writer thread while the process exits.
  static const MacSystemPlatform& platform = *new MacSystemPlatform();
  return platform;
}

}  // namespace zorv_pellux_common::platform
