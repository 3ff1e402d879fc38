// The file end of logging: one file per process prefix and local day,
// "<prefix>_YYYYMMDD.log", moved aside to ".1" ... ".31" once it reaches
// 1 MiB, each new file carrying the system-information header. Used by the
// file writer thread alone; its own problems go to standard error as
// "WARNING: " lines, since logging cannot log about itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/io_error.h"
#include "common/base/clock.h"
#include "common/logging/writer.h"

namespace zorv_pellux_common::logging {

inline constexpr std::uint64_t kMaxLogFileSize = 1'048'576;
inline constexpr std::size_t kKeptMovedAsideFiles = 31;
inline constexpr std::size_t kWriteBufferSize = 8'192;

// Set whenever a new file starts; cleared when its header is written.
using HeaderFlag = std::shared_ptr<std::atomic<bool>>;

// "<prefix>_YYYYMMDD.log".
std::string log_file_name(std::string_view prefix, const LocalDate& date);

// The facts the header shows.
struct HeaderFacts {
  std::string_view version;      // application version
  std::string_view platform;     // operating system built for
  std::string_view build_arch;   // processor built for
  std::string_view device_arch;  // processor of the machine
  std::string_view os_version;
  std::string_view user;
};

// The four header lines for `facts`: application and version, platform, OS
// version, user.
std::string format_system_info_header(const HeaderFacts& facts);

// The header for this process: its version and device architecture (fixed at
// first use), the OS version and user name read now.
std::string system_info_header();

// The rule, asked before each write, that moves the current file aside once
// its counted size has reached the limit; it raises the header flag when so.
class HeaderCondition {
 public:
  HeaderCondition(std::uint64_t limit, HeaderFlag flag) : limit_(limit), flag_(std::move(flag)) {}
  bool should_move_aside(std::uint64_t counted_size) const {
    if (counted_size < limit_) return false;
    flag_->store(true);
    return true;
  }
  // The move aside that should_move_aside asked for did not happen: no new
  // file starts, so no header is due.
  void withdraw() const { flag_->store(false); }

 private:
  std::uint64_t limit_;
  HeaderFlag flag_;
};

// An append-only file behind a write buffer, with the size it has counted.
class RollingFile {
 public:
  RollingFile(std::string path, std::size_t kept, HeaderCondition condition);
  ~RollingFile();
  RollingFile(const RollingFile&) = delete;
  RollingFile& operator=(const RollingFile&) = delete;

  // Opens (creating when missing, with the directory) and counts the existing length.
  [[nodiscard]] std::expected<void, IoError> open();
  // Buffers `bytes`, flushing first when they do not fit (a failed flush
  // fails the write and loses the line). A flush that fails in the middle of
  // a line takes the written part of it out of the file again and keeps the
  // whole line buffered, ahead of later lines, so the file holds whole lines
  // only, also when the process ends with the disk still full.
  [[nodiscard]] std::expected<std::size_t, IoError> write(std::string_view bytes);
  [[nodiscard]] std::expected<void, IoError> flush();
  // Flushes (ignoring a failure) and closes.
  void close();

 private:
  void move_aside();
  void rotation_failed(const IoError& error);
  // Takes the last `bytes` bytes off the file.
  bool cut_tail(std::size_t bytes);

  std::string path_;
  std::size_t kept_;
  HeaderCondition condition_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::vector<char> buffer_;
  // Bytes of the buffer's first line already in the file (a cut that failed).
  std::size_t first_line_written_ = 0;
  // Moving aside has failed and was reported; told again only after it has
  // worked, as lost lines are.
  bool rotation_failing_ = false;
};

class DateRollingAppender final : public LineWriter {
 public:
  // The appender for `date`, with its file opened at once.
  [[nodiscard]] static std::expected<std::unique_ptr<DateRollingAppender>, IoError> build_inner(
      std::string log_dir, std::string prefix, LocalDate date, std::size_t kept, HeaderFlag flag,
      std::shared_ptr<const Clock> clock);

  [[nodiscard]] std::expected<std::size_t, IoError> write(std::string_view bytes) override;
  [[nodiscard]] std::expected<void, IoError> flush() override;

 private:
  DateRollingAppender() = default;

  std::string log_dir_;
  std::string prefix_;
  LocalDate date_;
  std::size_t kept_ = kKeptMovedAsideFiles;
  HeaderFlag flag_;
  std::shared_ptr<const Clock> clock_;
  std::unique_ptr<RollingFile> file_;
};

// Writes the header into each new file and escapes control bytes of lines.
class HeaderWriter final : public LineWriter {
 public:
  using HeaderSource = std::string (*)();
  HeaderWriter(std::unique_ptr<LineWriter> appender, HeaderFlag flag, HeaderSource header = &system_info_header)
      : appender_(std::move(appender)), flag_(std::move(flag)), header_(header) {}

  [[nodiscard]] std::expected<std::size_t, IoError> write(std::string_view line) override;
  [[nodiscard]] std::expected<void, IoError> flush() override { return appender_->flush(); }

 private:
  void write_header();
  std::unique_ptr<LineWriter> appender_;
  HeaderFlag flag_;
  HeaderSource header_;
};

// Control bytes (below 0x20, and 0x7F) of a line, apart from its final line
// feed, as "\xHH"; the line itself when it has none.
std::string escape_control_bytes(std::string_view line);

}  // namespace zorv_pellux_common::logging
