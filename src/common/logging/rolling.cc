#include "common/logging/rolling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "common/base/fd_io.h"
#include "common/base/path_security.h"
#include "common/base/paths.h"
#include "common/base/system_info.h"

namespace zorv_pellux_common::logging {
namespace {

void warn_on_stderr(const std::string& text) { std::fputs(("WARNING: " + text + "\n").c_str(), stderr); }

std::string join(const std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

std::string parent_dir(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string numbered(const std::string& path, std::size_t n) {
  return n == 0 ? path : fmt::format("{}.{}", path, n);
}

bool needs_escape(std::string_view body) {
  // No early exit: the compiler can look at many bytes at once.
  unsigned char found = 0;
  for (unsigned char c : body) found |= static_cast<unsigned char>((c < 0x20) | (c == 0x7F));
  return found != 0;
}

std::string_view without_final_newline(std::string_view line) {
  return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

std::string log_file_name(std::string_view prefix, const LocalDate& date) {
  return fmt::format("{}_{}.log", prefix, compact_date(date));
}

std::string format_system_info_header(const HeaderFacts& facts) {
  return fmt::format(
      "# {}, version: {} (build {})\n"
      "# Platform: {} {} (device {})\n"
      "# OS version: {}\n"
      "# User: {}\n",
      paths::kAppName, facts.version, system_info::BUILD_ID, facts.platform, facts.build_arch, facts.device_arch,
      facts.os_version, facts.user);
}

std::string system_info_header() {
  const std::string os_version = system_info::os_version();
  const std::string user = system_info::username();
  return format_system_info_header(HeaderFacts{app_version::VERSION(), system_info::PLATFORM, system_info::BUILD_ARCH,
                                               device_arch::ARCH(), os_version, user});
}

std::string escape_control_bytes(std::string_view line) {
  const std::string_view body = without_final_newline(line);
  std::string out;
  out.reserve(line.size() + 16);
  for (unsigned char c : body) {
    if (c < 0x20 || c == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\x{:02X}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (body.size() != line.size()) out.push_back('\n');
  return out;
}

// ---- RollingFile -----------------------------------------------------------

RollingFile::RollingFile(std::string path, std::size_t kept, HeaderCondition condition)
    : path_(std::move(path)), kept_(kept), condition_(std::move(condition)) {
  buffer_.reserve(kWriteBufferSize);
}

RollingFile::~RollingFile() { close(); }

std::expected<void, IoError> RollingFile::open() {
  // Never waits: a FIFO that nobody reads (ENXIO), or any file that cannot
  // be opened at once, is a failure rather than a set-up that hangs.
  const auto open_file = [&] {
    return ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  };
  int fd = open_file();
  if (fd < 0) {
    // The directory may have been removed meanwhile: make it again, once.
    (void)path_security::create_dir_all(parent_dir(path_), 0777);
    fd = open_file();
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  }
  // Writes wait as before: into a FIFO whose reader is slow, a write that
  // could not wait would fail part-way and lose lines a slow disk keeps.
  if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const IoError error = IoError::from_errno(errno);
    ::close(fd);
    return std::unexpected(error);
  }
  fd_ = fd;
  struct stat st {};
  size_ = ::stat(path_.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return {};
}

std::expected<void, IoError> RollingFile::flush() {
  if (fd_ < 0 || buffer_.empty()) return {};
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = retry_on_eintr([&] { return ::write(fd_, buffer_.data() + done, buffer_.size() - done); });
    if (n <= 0) {
      const IoError error = n < 0 ? IoError::from_errno(errno)
                                  : IoError::with_message(IoErrorKind::Other, "failed to write the buffered data");
      // The line the write stopped in: its written part leaves the file
      // again, and the whole line stays buffered.
      std::size_t line_start = done;
      while (line_start > 0 && buffer_[line_start - 1] != '\n') --line_start;
      const std::size_t torn = done - line_start + (line_start == 0 ? first_line_written_ : 0);
      if (torn > 0 && cut_tail(torn)) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(line_start));
        first_line_written_ = 0;
      } else {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
        first_line_written_ = torn;
      }
      return std::unexpected(error);
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  first_line_written_ = 0;
  return {};
}

bool RollingFile::cut_tail(std::size_t bytes) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < bytes) return false;
  return ::ftruncate(fd_, st.st_size - static_cast<off_t>(bytes)) == 0;
}

void RollingFile::close() {
  if (fd_ < 0) return;
  (void)flush();  // the last try: a caller that can report a failure flushes first
  buffer_.clear();
  ::close(fd_);
  fd_ = -1;
}

void RollingFile::rotation_failed(const IoError& error) {
  if (rotation_failing_) return;
  rotation_failing_ = true;
  warn_on_stderr(fmt::format("Failed to rotate logfile {}: {}", path_, to_string(error)));
}

void RollingFile::move_aside() {
  if (auto flushed = flush(); !flushed) {
    condition_.withdraw();
    rotation_failed(flushed.error());
    return;
  }
  close();
  size_ = 0;
  (void)::unlink(numbered(path_, kept_).c_str());
  std::optional<IoError> failure;
  for (std::size_t n = kept_; n >= 1; --n) {
    if (::rename(numbered(path_, n - 1).c_str(), numbered(path_, n).c_str()) != 0 && errno != ENOENT) {
      failure = IoError::from_errno(errno);
    }
  }
  if (!failure) {
    if (auto opened = open(); !opened) failure = opened.error();
  }
  if (failure) {
    rotation_failed(*failure);
  } else {
    rotation_failing_ = false;
  }
}

std::expected<std::size_t, IoError> RollingFile::write(std::string_view bytes) {
  if (condition_.should_move_aside(size_)) move_aside();
  if (fd_ < 0) {
    if (auto opened = open(); !opened) return std::unexpected(opened.error());
  }
  if (buffer_.size() + bytes.size() > kWriteBufferSize) {
    if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  }
  // A line longer than the buffer goes through it as well: what a failed
  // write leaves of it stays queued for the next flush, so a full disk never
  // leaves half a line in the file.
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  size_ += bytes.size();
  if (buffer_.size() >= kWriteBufferSize) (void)flush();
  return bytes.size();
}

// ---- DateRollingAppender -----------------------------------------------------

std::expected<std::unique_ptr<DateRollingAppender>, IoError> DateRollingAppender::build_inner(
    std::string log_dir, std::string prefix, LocalDate date, std::size_t kept, HeaderFlag flag,
    std::shared_ptr<const Clock> clock) {
  auto file = std::make_unique<RollingFile>(join(log_dir, log_file_name(prefix, date)), kept,
                                            HeaderCondition(kMaxLogFileSize, flag));
  if (auto opened = file->open(); !opened) return std::unexpected(opened.error());
  std::unique_ptr<DateRollingAppender> appender(new DateRollingAppender());
  appender->log_dir_ = std::move(log_dir);
  appender->prefix_ = std::move(prefix);
  appender->date_ = date;
  appender->kept_ = kept;
  appender->flag_ = std::move(flag);
  appender->clock_ = std::move(clock);
  appender->file_ = std::move(file);
  return appender;
}

std::expected<std::size_t, IoError> DateRollingAppender::write(std::string_view bytes) {
  const LocalDate today = clock_->today();
  if (today != date_) {
    if (auto flushed = file_->flush(); !flushed) {
      warn_on_stderr("flush of previous day's log failed: " + to_string(flushed.error()));
    }
    auto next = build_inner(log_dir_, prefix_, today, kept_, flag_, clock_);
    if (!next) {
      warn_on_stderr(fmt::format("failed to open new dated log file for {} in '{}': {}; continuing on previous file",
                                 prefix_, log_dir_, to_string(next.error())));
    } else {
      file_->close();
      file_ = std::move((*next)->file_);
      date_ = today;
      flag_->store(true);
    }
  }
  return file_->write(bytes);
}

std::expected<void, IoError> DateRollingAppender::flush() { return file_->flush(); }

// ---- HeaderWriter ----------------------------------------------------------------

void HeaderWriter::write_header() {
  // A header that cannot be written is not worth losing the line for.
  (void)appender_->write(header_());
}

std::expected<std::size_t, IoError> HeaderWriter::write(std::string_view line) {
  if (flag_->exchange(false)) write_header();
  std::expected<std::size_t, IoError> written;
  if (needs_escape(without_final_newline(line))) {
    written = appender_->write(escape_control_bytes(line));
  } else {
    written = appender_->write(line);
  }
  if (!written) return written;
  // The line started a new file (a new day or a file moved aside): its header follows it.
  if (flag_->exchange(false)) write_header();
  return line.size();
}

}  // namespace zorv_pellux_common::logging
