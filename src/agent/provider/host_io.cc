/*
 * Moves bytes over a native host's pipes as asio coroutines and frames messages with a 4-byte
 * little-endian length. read_exact and write_exact repeat single partial operations until their
 * span is used up. Every failure is turned into a WireIoErrorKind by kind_of, so callers see one
 * error type.
 */
#include "agent/provider/host_io.h"

#include <system_error>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace ovra_vpn_client_agent::provider {
namespace {

// Both std::system_category and asio's system category carry errno values, so either is classified
// by errno; errors from any other category carry no errno and become Other.
WireIoErrorKind kind_of(const std::error_code& ec) {
  if (ec == asio::error::eof) return WireIoErrorKind::UnexpectedEof;
  if (ec.category() == std::system_category() || ec.category() == asio::error::get_system_category()) {
    return wire_io_error_kind_of_errno(ec.value());
  }
  return WireIoErrorKind::Other;
}

}  // namespace

std::string length_prefixed(std::string_view body) {
  std::string frame(4, '\0');
  const auto n = static_cast<std::uint32_t>(body.size());
  // Least significant byte first: a 300-byte body (0x012C) gets the prefix bytes 2C 01 00 00.
  for (std::size_t i = 0; i < 4; ++i) frame[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  frame += body;
  return frame;
}

std::uint32_t decode_length_prefix(std::span<const char, 4> prefix) {
  std::uint32_t v = 0;
  // Walks from prefix[3] down so the last byte ends in the high bits; the unsigned char cast stops
  // bytes above 0x7F from sign-extending. It undoes length_prefixed.
  for (std::size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(prefix[i]);
  return v;
}

asio::awaitable<std::expected<void, WireIoErrorKind>> write_exact(asio::posix::stream_descriptor& out,
                                                             std::span<const char> bytes) {
  while (!bytes.empty()) {
    std::error_code ec;
    const std::size_t n = co_await out.async_write_some(asio::buffer(bytes.data(), bytes.size()),
                                                        asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(kind_of(ec));
    // A zero-byte write with no error would make the loop spin without progress, so it fails as
    // WriteZero.
    if (n == 0) co_return std::unexpected(WireIoErrorKind::WriteZero);
    bytes = bytes.subspan(n);
  }
  co_return std::expected<void, WireIoErrorKind>{};
}

asio::awaitable<std::expected<void, WireIoErrorKind>> read_exact(asio::posix::stream_descriptor& in,
                                                            std::span<char> buffer) {
  while (!buffer.empty()) {
    auto n = co_await read_some(in, buffer);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return std::unexpected(WireIoErrorKind::UnexpectedEof);
    buffer = buffer.subspan(*n);
  }
  co_return std::expected<void, WireIoErrorKind>{};
}

asio::awaitable<std::expected<std::size_t, WireIoErrorKind>> read_some(asio::posix::stream_descriptor& in,
                                                                  std::span<char> buffer) {
  if (buffer.empty()) co_return std::size_t{0};
  std::error_code ec;
  const std::size_t n = co_await in.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                    asio::redirect_error(asio::use_awaitable, ec));
  // End of stream is a count of 0 here, not an error: read_exact turns that 0 into UnexpectedEof,
  // while a caller reading to the end stops cleanly on it.
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return std::unexpected(kind_of(ec));
  co_return n;
}

}  // namespace ovra_vpn_client_agent::provider
