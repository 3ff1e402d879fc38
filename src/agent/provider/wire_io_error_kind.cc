/*
 * Turns operating-system errors into the fixed kind names that provider failures carry.
 * wire_io_error_kind_of_errno picks a WireIoErrorKind from an errno value, and
 * wire_io_error_kind_name spells that kind as text; a failing call's errno goes through them in
 * that order to become the string. The two functions share no state.
 */
#include "agent/provider/wire_io_error_kind.h"

#include <cerrno>

namespace ovra_vpn_client_agent::provider {

// Each enumerator returns its own spelling, so the text always equals the enumerator's identifier.
// An enumerator added without a case here falls to the trailing return and is named
// "Uncategorized".
std::string_view wire_io_error_kind_name(WireIoErrorKind kind) {
  switch (kind) {
    case WireIoErrorKind::NotFound: return "NotFound";
    case WireIoErrorKind::PermissionDenied: return "PermissionDenied";
    case WireIoErrorKind::ConnectionRefused: return "ConnectionRefused";
    case WireIoErrorKind::ConnectionReset: return "ConnectionReset";
    case WireIoErrorKind::HostUnreachable: return "HostUnreachable";
    case WireIoErrorKind::NetworkUnreachable: return "NetworkUnreachable";
    case WireIoErrorKind::ConnectionAborted: return "ConnectionAborted";
    case WireIoErrorKind::NotConnected: return "NotConnected";
    case WireIoErrorKind::AddrInUse: return "AddrInUse";
    case WireIoErrorKind::AddrNotAvailable: return "AddrNotAvailable";
    case WireIoErrorKind::NetworkDown: return "NetworkDown";
    case WireIoErrorKind::BrokenPipe: return "BrokenPipe";
    case WireIoErrorKind::AlreadyExists: return "AlreadyExists";
    case WireIoErrorKind::WouldBlock: return "WouldBlock";
    case WireIoErrorKind::NotADirectory: return "NotADirectory";
    case WireIoErrorKind::IsADirectory: return "IsADirectory";
    case WireIoErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case WireIoErrorKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case WireIoErrorKind::FilesystemLoop: return "FilesystemLoop";
    case WireIoErrorKind::StaleNetworkFileHandle: return "StaleNetworkFileHandle";
    case WireIoErrorKind::InvalidInput: return "InvalidInput";
    case WireIoErrorKind::InvalidData: return "InvalidData";
    case WireIoErrorKind::TimedOut: return "TimedOut";
    case WireIoErrorKind::WriteZero: return "WriteZero";
    case WireIoErrorKind::StorageFull: return "StorageFull";
    case WireIoErrorKind::NotSeekable: return "NotSeekable";
    case WireIoErrorKind::QuotaExceeded: return "QuotaExceeded";
    case WireIoErrorKind::FileTooLarge: return "FileTooLarge";
    case WireIoErrorKind::ResourceBusy: return "ResourceBusy";
    case WireIoErrorKind::ExecutableFileBusy: return "ExecutableFileBusy";
    case WireIoErrorKind::Deadlock: return "Deadlock";
    case WireIoErrorKind::CrossesDevices: return "CrossesDevices";
    case WireIoErrorKind::TooManyLinks: return "TooManyLinks";
    case WireIoErrorKind::InvalidFilename: return "InvalidFilename";
    case WireIoErrorKind::ArgumentListTooLong: return "ArgumentListTooLong";
    case WireIoErrorKind::Interrupted: return "Interrupted";
    case WireIoErrorKind::Unsupported: return "Unsupported";
    case WireIoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case WireIoErrorKind::OutOfMemory: return "OutOfMemory";
    case WireIoErrorKind::InProgress: return "InProgress";
    case WireIoErrorKind::Other: return "Other";
    case WireIoErrorKind::Uncategorized: return "Uncategorized";
  }
  // Reached only for a value outside the enumerators, such as one cast from an out-of-range
  // integer; it gets the same text as Uncategorized.
  return "Uncategorized";
}

// The tests run one at a time and the first match decides the kind. Each listed errno maps to
// exactly one kind, and several pairs share a kind, such as ENOSYS and EOPNOTSUPP as Unsupported.
// InvalidData, WriteZero, UnexpectedEof and Other are never produced by this mapping.
WireIoErrorKind wire_io_error_kind_of_errno(int e) {
  // An if-chain rather than a switch: several names share a value on some
  // platforms (EAGAIN/EWOULDBLOCK, EOPNOTSUPP/ENOTSUP, EDEADLK/EDEADLOCK).
  using K = WireIoErrorKind;
  // Both a missing privilege and a denied access count as PermissionDenied, so the name alone
  // cannot tell them apart.
  if (e == EPERM || e == EACCES) return K::PermissionDenied;
  if (e == ENOENT) return K::NotFound;
  if (e == EINTR) return K::Interrupted;
  if (e == E2BIG) return K::ArgumentListTooLong;
  if (e == EDEADLK) return K::Deadlock;
  if (e == ENOMEM) return K::OutOfMemory;
  if (e == EBUSY) return K::ResourceBusy;
  if (e == EEXIST) return K::AlreadyExists;
  if (e == EXDEV) return K::CrossesDevices;
  if (e == ENOTDIR) return K::NotADirectory;
  if (e == EISDIR) return K::IsADirectory;
  if (e == EINVAL) return K::InvalidInput;
  if (e == ETXTBSY) return K::ExecutableFileBusy;
  if (e == EFBIG) return K::FileTooLarge;
  if (e == ENOSPC) return K::StorageFull;
  if (e == ESPIPE) return K::NotSeekable;
  if (e == EROFS) return K::ReadOnlyFilesystem;
  if (e == EMLINK) return K::TooManyLinks;
  if (e == EPIPE) return K::BrokenPipe;
  // Where EWOULDBLOCK equals EAGAIN the second test never decides anything; where the two differ,
  // both still give WouldBlock.
  if (e == EAGAIN || e == EWOULDBLOCK) return K::WouldBlock;
  if (e == EINPROGRESS) return K::InProgress;
  if (e == EADDRINUSE) return K::AddrInUse;
  if (e == EADDRNOTAVAIL) return K::AddrNotAvailable;
  if (e == ENETDOWN) return K::NetworkDown;
  if (e == ENETUNREACH) return K::NetworkUnreachable;
  if (e == ECONNABORTED) return K::ConnectionAborted;
  if (e == ECONNRESET) return K::ConnectionReset;
  if (e == ENOTCONN) return K::NotConnected;
  if (e == ETIMEDOUT) return K::TimedOut;
  if (e == ECONNREFUSED) return K::ConnectionRefused;
  if (e == ELOOP) return K::FilesystemLoop;
  if (e == ENAMETOOLONG) return K::InvalidFilename;
  if (e == EHOSTUNREACH) return K::HostUnreachable;
  if (e == ENOTEMPTY) return K::DirectoryNotEmpty;
  if (e == EDQUOT) return K::QuotaExceeded;
  if (e == ESTALE) return K::StaleNetworkFileHandle;
  if (e == ENOSYS || e == EOPNOTSUPP) return K::Unsupported;
  // Any other value, including 0, gives Uncategorized rather than failing; for example, ENXIO is
  // not tested above and ends here.
  return K::Uncategorized;
}

}  // namespace ovra_vpn_client_agent::provider
