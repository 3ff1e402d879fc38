/*
 * Maps errno values to IoErrorKind, and each IoErrorKind to a fixed name for error details. The
 * two functions are independent: an errno is classified by io_error_kind_of_errno, and the
 * resulting kind is named by io_error_kind_name. No errno yields InvalidData, WriteZero,
 * UnexpectedEof or Other; those kinds come only from code that sets them directly.
 */
#include "agent/provider/io_error_kind.h"

#include <cerrno>

namespace ovra_vpn_client_agent::provider {

// Each enumerator returns its own spelling. The switch has no default, so a compiler can warn when
// an enumerator added later lacks a case.
std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::ConnectionRefused: return "ConnectionRefused";
    case IoErrorKind::ConnectionReset: return "ConnectionReset";
    case IoErrorKind::HostUnreachable: return "HostUnreachable";
    case IoErrorKind::NetworkUnreachable: return "NetworkUnreachable";
    case IoErrorKind::ConnectionAborted: return "ConnectionAborted";
    case IoErrorKind::NotConnected: return "NotConnected";
    case IoErrorKind::AddrInUse: return "AddrInUse";
    case IoErrorKind::AddrNotAvailable: return "AddrNotAvailable";
    case IoErrorKind::NetworkDown: return "NetworkDown";
    case IoErrorKind::BrokenPipe: return "BrokenPipe";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::NotADirectory: return "NotADirectory";
    case IoErrorKind::IsADirectory: return "IsADirectory";
    case IoErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoErrorKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case IoErrorKind::FilesystemLoop: return "FilesystemLoop";
    case IoErrorKind::StaleNetworkFileHandle: return "StaleNetworkFileHandle";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::StorageFull: return "StorageFull";
    case IoErrorKind::NotSeekable: return "NotSeekable";
    case IoErrorKind::QuotaExceeded: return "QuotaExceeded";
    case IoErrorKind::FileTooLarge: return "FileTooLarge";
    case IoErrorKind::ResourceBusy: return "ResourceBusy";
    case IoErrorKind::ExecutableFileBusy: return "ExecutableFileBusy";
    case IoErrorKind::Deadlock: return "Deadlock";
    case IoErrorKind::CrossesDevices: return "CrossesDevices";
    case IoErrorKind::TooManyLinks: return "TooManyLinks";
    case IoErrorKind::InvalidFilename: return "InvalidFilename";
    case IoErrorKind::ArgumentListTooLong: return "ArgumentListTooLong";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::InProgress: return "InProgress";
    case IoErrorKind::Other: return "Other";
    case IoErrorKind::Uncategorized: return "Uncategorized";
  }
  // Reached only for a value outside the enumerators, such as one cast from an out-of-range
  // integer; it gives the same name as the Uncategorized case.
  return "Uncategorized";
}

// The order of the tests does not matter, because each errno appears once. A value absent from the
// chain, such as EIO, gives Uncategorized and never Other.
IoErrorKind io_error_kind_of_errno(int e) {
  // An if-chain rather than a switch: several names share a value on some
  // platforms (EAGAIN/EWOULDBLOCK, EOPNOTSUPP/ENOTSUP, EDEADLK/EDEADLOCK).
  using K = IoErrorKind;
  // EPERM and EACCES both become PermissionDenied, so an operation forbidden outright and one
  // refused by file modes read alike to callers.
  if (e == EPERM || e == EACCES) return K::PermissionDenied;
  if (e == ENOENT) return K::NotFound;
  // EINTR is only classified here; no call is retried by this mapping.
  if (e == EINTR) return K::Interrupted;
  if (e == E2BIG) return K::ArgumentListTooLong;
  if (e == EDEADLK) return K::Deadlock;
  if (e == ENOMEM) return K::OutOfMemory;
  if (e == EBUSY) return K::ResourceBusy;
  if (e == EEXIST) return K::AlreadyExists;
  if (e == EXDEV) return K::CrossesDevices;
  if (e == ENOTDIR) return K::NotADirectory;
  if (e == EISDIR) return K::IsADirectory;
  // EINVAL counts as InvalidInput; InvalidData is never derived from an errno.
  if (e == EINVAL) return K::InvalidInput;
  if (e == ETXTBSY) return K::ExecutableFileBusy;
  if (e == EFBIG) return K::FileTooLarge;
  if (e == ENOSPC) return K::StorageFull;
  if (e == ESPIPE) return K::NotSeekable;
  if (e == EROFS) return K::ReadOnlyFilesystem;
  if (e == EMLINK) return K::TooManyLinks;
  if (e == EPIPE) return K::BrokenPipe;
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
  // ENAMETOOLONG is reported as InvalidFilename rather than as an input error.
  if (e == ENAMETOOLONG) return K::InvalidFilename;
  if (e == EHOSTUNREACH) return K::HostUnreachable;
  if (e == ENOTEMPTY) return K::DirectoryNotEmpty;
  if (e == EDQUOT) return K::QuotaExceeded;
  if (e == ESTALE) return K::StaleNetworkFileHandle;
  // Both a call the kernel does not implement and an operation not supported on the object land in
  // the one Unsupported kind.
  if (e == ENOSYS || e == EOPNOTSUPP) return K::Unsupported;
  // Any errno not matched above, including 0, lands here.
  return K::Uncategorized;
}

}  // namespace ovra_vpn_client_agent::provider
