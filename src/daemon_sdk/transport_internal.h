// Steps of a connection attempt that are exposed only so that their tests and
// fuzz targets can drive them directly.
#pragma once

#include <chrono>
#include <expected>

#include <asio/awaitable.hpp>

#include "common/base/clock.h"
#include "common/base/io_error.h"
#include "common/base/unique_fd.h"

namespace zorv_pellux_client_daemon_sdk::transport::internal {

// Waits up to `limit` for the peer's first frame on the connected `socket`
// and checks, without reading it, that it is a SETTINGS frame: no error when
// it is, EPROTO when it is not or the peer closed before sending anything,
// ETIMEDOUT when no whole frame header came in time on `clock`, every wait
// included. `socket` holds the descriptor again when this ends.
[[nodiscard]] asio::awaitable<std::expected<void, zorv_pellux_common::IoError>> await_server_preface(
    zorv_pellux_common::UniqueFd& socket, std::chrono::milliseconds limit, const zorv_pellux_common::Clock& clock);

}  // namespace zorv_pellux_client_daemon_sdk::transport::internal
