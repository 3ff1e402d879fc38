// The process look-up on macOS: pgrep and pkill match the product's names.
#include "uninstaller/platform/process_lookup.h"

namespace ovra_client_vpn_uninstaller::platform {

std::unique_ptr<ProcessLookup> make_process_lookup(ToolRunner& tools) {
  return std::make_unique<ToolProcessLookup>(tools);
}

}  // namespace ovra_client_vpn_uninstaller::platform
