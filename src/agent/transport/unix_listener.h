// The listening Unix-domain socket of a server that only the socket's owner
// and root should reach.
//
// What callers may rely on:
// - create_listener runs its steps in this order and stops at the first
//   failure: refuse a symbolic link as the parent directory, create the parent
//   directories, refuse a symbolic link at the path, remove whatever entry is
//   at the path (a stale socket from an earlier run), bind and listen, then
//   restrict the file to `mode`. Nothing is undone after a failure.
// - The socket is non-blocking and close-on-exec. The socket file is left on
//   disk when the listener is closed; the next create_listener replaces it.
// - Its file-system steps run on the runtime's blocking pool.
// Log target: "zorv_pellux_common::ipc_transport::unix".
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "agent/error_chain.h"
#include "common/runtime/runtime.h"

namespace ovra_vpn_client_agent::transport {

using Listener = asio::local::stream_protocol::acceptor;

// Binds a listener at `path` and gives it `mode`; see the header comment.
asio::awaitable<std::expected<Listener, ErrorChain>> create_unix_listener(zorv_pellux_common::runtime::Runtime& runtime,
                                                                          std::string path, mode_t mode);

// Fails with "<path> is a symlink, refusing to proceed" when the entry at
// `path` itself is a symbolic link (dangling or not); anything else passes,
// including a missing entry and a failed look-up.
std::expected<void, ErrorChain> ensure_not_symlink(const std::string& path);

// chmod, repeated while interrupted. Errors under "Failed to set Unix socket
// permissions"; a NUL byte in the path is refused.
std::expected<void, ErrorChain> set_socket_permissions(const std::string& path, mode_t mode);

}  // namespace ovra_vpn_client_agent::transport
