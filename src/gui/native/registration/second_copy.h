// Whether this copy of the module may run in this process.
//
// A process has one registry of protocol definitions (protobuf's generated
// pool, in the shared libprotobuf), and a definition registered twice ends
// the process on the spot. Each copy of this module registers the daemon
// contract while it is being loaded, so a second copy (the same file copied
// elsewhere, or another add-on built with the contract) would kill the host
// before the host could report anything. Before the contract registers
// itself, the loading copy looks whether it is registered already; if so it
// leaves the registry alone and refuses to run: second_copy_error() then
// gives the error its module entry throws, and nothing of the copy starts.
//
// Workers that load the same file share its one loaded copy, which was
// checked once, when it was loaded.
#pragma once

#include <optional>
#include <string>

namespace ovra_client_vpn_gui_native::registration {

// The text to throw when this copy found the contract registered by another
// module; empty for the first copy.
std::optional<std::string> second_copy_error();

}  // namespace ovra_client_vpn_gui_native::registration
