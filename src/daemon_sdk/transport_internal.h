// Steps of a connection attempt that are exposed only so that their tests and
// fuzz targets can drive them directly.
#pragma once

#include <chrono>
#include <system_error>

#include <asio/awaitable.hpp>

#include "common/base/clock.h"
#include "common/base/unique_fd.h"

namespace zorv_pellux_client_daemon_sdk::transport::internal {

// Waits up to `limit` for the peer's first frame on the connected `socket`
// and checks, without reading it, that it is a SETTINGS frame: no error when
// it is, protocol_error when it is not or the peer closed before sending
// anything, timed_out when no whole frame header came in time on `clock`.
// `socket` holds the descriptor again when this ends.
asio::awaitable<std::error_code> await_server_preface(
    zorv_pellux_common::UniqueFd& socket, std::chrono::milliseconds limit,
    const zorv_pellux_common::Clock& clock = *zorv_pellux_common::real_clock());

}  // namespace zorv_pellux_client_daemon_sdk::transport::internal
