// The I/O error kinds that provider failures name in their "io_error_kind"
// detail, and the mapping from operating-system errors to them.
//
// The names are fixed texts read by the daemon; errno values are matched by
// their symbolic names, so the mapping holds whatever numbers the platform
// gives them. The shared component's IoErrorKind is another thing: the few
// kinds its own I/O errors are branched on, never sent anywhere.
#pragma once

#include <cstdint>
#include <string_view>

namespace ovra_vpn_client_agent::provider {

enum class WireIoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  QuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  InProgress,
  Other,
  Uncategorized,
};

// "NotFound", "PermissionDenied", ... exactly as the enumerator is spelled.
std::string_view wire_io_error_kind_name(WireIoErrorKind kind);

// The kind of an operating-system error; errno values without a kind of their
// own are Uncategorized.
WireIoErrorKind wire_io_error_kind_of_errno(int errno_value);

}  // namespace ovra_vpn_client_agent::provider
