// Reads and writes on a native host's pipes, with failures named by their
// I/O error kind: a stream that ends early is UnexpectedEof, a write that
// takes no bytes WriteZero, system errors by their errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "agent/provider/wire_io_error_kind.h"

namespace ovra_vpn_client_agent::provider {

// `body` behind its byte length as an unsigned 32-bit little-endian prefix,
// the framing of native messages.
std::string length_prefixed(std::string_view body);

// A 4-byte unsigned little-endian length prefix.
std::uint32_t decode_length_prefix(std::span<const char, 4> prefix);

// Writes all of `bytes`, retrying partial writes.
asio::awaitable<std::expected<void, WireIoErrorKind>> write_exact(asio::posix::stream_descriptor& out,
                                                             std::span<const char> bytes);

// Fills all of `buffer`; the end of the stream first is UnexpectedEof.
asio::awaitable<std::expected<void, WireIoErrorKind>> read_exact(asio::posix::stream_descriptor& in,
                                                            std::span<char> buffer);

// Reads what is there, up to the buffer's size; 0 means the end of the stream.
asio::awaitable<std::expected<std::size_t, WireIoErrorKind>> read_some(asio::posix::stream_descriptor& in,
                                                                  std::span<char> buffer);

}  // namespace ovra_vpn_client_agent::provider
