#include "gui/native/registration/second_copy.h"

#include <dlfcn.h>

#include <google/protobuf/descriptor.h>
#include <fmt/format.h>

#include "pellux.pb.h"

// Skipping the registration sets the flag the generated registration checks
// first; that flag and its meaning are those of this protobuf line.
static_assert(GOOGLE_PROTOBUF_VERSION >= 3021000 && GOOGLE_PROTOBUF_VERSION < 3022000,
              "check how generated descriptor tables skip their registration in this protobuf");

namespace ovra_client_vpn_gui_native::registration {
namespace {

constexpr const char* kContractFile = "pellux.proto";

bool found_at_load = false;

// The contract registers itself at initialisation priority 102; this runs
// before it, in the same copy, while the loader serialises loads.
struct LoadCheck {
  LoadCheck() noexcept {
    try {
      if (google::protobuf::DescriptorPool::generated_pool()->FindFileByName(kContractFile) == nullptr) return;
    } catch (...) {
      return;  // could not tell: the registration goes ahead as it always would
    }
    found_at_load = true;
    descriptor_table_pellux_2eproto.is_initialized = true;
  }
};

__attribute__((init_priority(101))) LoadCheck load_check;

std::string this_file() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&second_copy_error), &info) != 0 && info.dli_fname != nullptr) {
    return info.dli_fname;
  }
  return "unknown";
}

}  // namespace

std::optional<std::string> second_copy_error() {
  if (!found_at_load) return std::nullopt;
  return fmt::format(
      "A second copy of the GUI native module cannot run in this process: the daemon contract \"{}\" is already "
      "registered by another module loaded into it (another copy of this module, or another add-on built with the "
      "contract). This copy: {}",
      kContractFile, this_file());
}

}  // namespace ovra_client_vpn_gui_native::registration
