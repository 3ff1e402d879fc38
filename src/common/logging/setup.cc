/*
 * Sets up process-wide logging once: the log directory is checked or created, the dated file
 * appender is wrapped in a HeaderWriter, and writer threads with their queues are started for the
 * file and, when asked, for standard output. The LogFacility formats each event once into a
 * per-thread buffer and pushes the same line into every queue. install_logging holds a mutex
 * across the installed check, the build and install_sink, then publishes the facility in globals,
 * registers an exit handler that waits for queued lines, and removes product log files older than
 * seven days.
 */
#include "common/logging/setup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/log/thread_name.h"
#include "common/base/fd_io.h"
#include "common/base/path_security.h"
#include "common/base/paths.h"
#include "common/base/text.h"

namespace zorv_pellux_common::logging {
namespace {

// Target of the cleanup's own warn and debug lines.
constexpr std::string_view kTarget = "zorv_pellux_common::logging";
// Cleanup touches only names starting with this and containing ".log", which covers moved-aside
// files such as "….log.3".
constexpr std::string_view kProductLogPrefix = "ovra_vpn_client_";
constexpr std::chrono::seconds kRetention{7 * 24 * 60 * 60};
// Same seven days as kRetention, shown only in the debug line; the two must be changed together.
constexpr std::uint32_t kRetentionDays = 7;

// The installed facility; it lives as long as the process.
std::atomic<LogFacility*> g_facility{nullptr};
// The process that installed it: a forked child has no writer threads to wait for.
std::atomic<pid_t> g_installed_by{0};
// Makes the installed check and the install in install_logging one step against a second
// installer.
std::mutex g_setup_mutex;

class StdoutWriter final : public LineWriter {
 public:
  [[nodiscard]] std::expected<std::size_t, IoError> write(std::string_view bytes) override {
    // Flushes first when the new bytes would not fit; a failed flush fails this write.
    if (buffer_.size() + bytes.size() > kWriteBufferSize) {
      if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
    }
    // A line of kWriteBufferSize or more bypasses the buffer: with 100 bytes buffered and a
    // 9000-byte line, the 100 go out, then the 9000 directly.
    if (bytes.size() >= kWriteBufferSize) {
      if (auto written = write_all(STDOUT_FILENO, bytes); !written) return std::unexpected(written.error());
    } else {
      buffer_.append(bytes);
    }
    return bytes.size();
  }
  [[nodiscard]] std::expected<void, IoError> flush() override {
    auto written = write_all(STDOUT_FILENO, buffer_);
    // Cleared whatever write_all returned, so bytes of a failed write are not tried again.
    buffer_.clear();
    return written;
  }

 private:
  std::string buffer_;
};

std::expected<void, LoggingError> prepare_log_dir(std::string_view log_dir, bool system_dir) {
  const std::string shown = text::utf8_lossy(log_dir);
  const auto creation_failed = [&](const IoError& e) {
    return std::unexpected(LoggingError{fmt::format("Failed to create log directory '{}': {}", shown, to_string(e))});
  };
  // A system directory that exists is only validated; a missing one is created by
  // create_readable_secure_dir.
  if (system_dir) {
    struct stat st {};
    // A name with an embedded NUL would be cut short by c_str, so it counts as missing and goes to
    // the creation call.
    const bool exists = log_dir.find('\0') == std::string_view::npos &&
                        ::stat(std::string(log_dir).c_str(), &st) == 0;
    if (exists) {
      if (auto valid = path_security::validate_path(log_dir); !valid) {
        return std::unexpected(LoggingError{
            fmt::format("Log directory '{}' failed security validation: {}", shown, to_string(valid.error()))});
      }
      return {};
    }
    if (auto made = path_security::create_readable_secure_dir(log_dir); !made) return creation_failed(made.error());
    return {};
  }
  auto valid = path_security::validate_unprivileged_dir(log_dir);
  if (valid) return {};
  // Only a missing user directory is created, with mode 0700; any other validation error is
  // reported as a creation failure.
  if (valid.error().kind != IoErrorKind::NotFound) return creation_failed(valid.error());
  if (auto made = path_security::create_dir_all(log_dir, 0700); !made) return creation_failed(made.error());
  return {};
}

}  // namespace

std::string to_string(const LoggingError& e) { return e.message; }
std::ostream& operator<<(std::ostream& os, const LoggingError& e) { return os << e.message; }

std::expected<std::string, IoError> user_log_dir() {
  // Effective root writes to a fixed system directory instead of the user's log path.
  if (::geteuid() == 0) return "/private/var/log/" + paths::app_name_no_spaces();
  return paths::user_log_path();
}

// ---- LogFacility -----------------------------------------------------------

LogFacility::LogFacility(Filter filter, bool verbose, std::shared_ptr<const Clock> clock,
                         std::vector<std::shared_ptr<LineQueue>> destinations, std::atomic<std::size_t>* name_width)
    : filter_(std::move(filter)),
      verbose_(verbose),
      clock_(std::move(clock)),
      destinations_(std::move(destinations)),
      name_width_(name_width) {}

namespace {
// The line a thread formats into. The queues copy it, so the buffer keeps its
// size and a thread that logs steadily formats without allocating.
struct LineBuffer {
  std::string text;
};
}  // namespace

void LogFacility::write(const Event& event) {
  // Used when this_thread_state yields no buffer, so formatting still has somewhere to write.
  std::string own;  // for a thread that is ending and has no buffer left
  LineBuffer* reused = this_thread_state<LineBuffer>();
  std::string& line = reused != nullptr ? reused->text : own;
  line.clear();
  // format_line can throw while growing the line; the event is then dropped rather than let the
  // exception reach the logging call.
  try {
    format_line(event, LineContext{clock_->wall_now(), thread_name(), thread_number()}, verbose_, *name_width_,
                line);
  } catch (const std::exception&) {
    return;  // no memory for the line: it is lost, the caller goes on
  }
  const Room room = event.crash_report ? Room::Reserved : Room::Ordinary;
  // Destinations are in build_logging order: the file queue, then standard output when enabled.
  for (const auto& destination : destinations_) destination->push(line, room);
}

// ---- Set-up ------------------------------------------------------------------

std::unique_ptr<LineWriter> make_stdout_writer() { return std::make_unique<StdoutWriter>(); }

std::expected<BuiltLogging, LoggingError> build_logging(std::string_view log_dir, std::string_view file_prefix,
                                                        bool system_dir, LoggingOptions options) {
  // Checked first, as the appender's day and both writer threads use the clock.
  if (!options.clock) return std::unexpected(LoggingError{"Logging needs a clock"});
  Filter filter = Filter::parse(options.settings.filter_text);
  if (auto ready = prepare_log_dir(log_dir, system_dir); !ready) return std::unexpected(ready.error());

  // Shared by the appender and the HeaderWriter, raised so the first line of this run is preceded
  // by the header.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto appender = DateRollingAppender::build_inner(std::string(log_dir), std::string(file_prefix),
                                                   options.clock->today(), kKeptMovedAsideFiles, flag, options.clock);
  if (!appender) {
    return std::unexpected(LoggingError{fmt::format("Failed to create log file for '{}' in '{}': {}", file_prefix,
                                                    text::utf8_lossy(log_dir), to_string(appender.error()))});
  }
  const auto writer_failed = [&](const IoError& e) {
    return std::unexpected(LoggingError{fmt::format("Failed to start log writer for '{}' in '{}': {}", file_prefix,
                                                    text::utf8_lossy(log_dir), to_string(e))});
  };
  auto file = start_writer(std::make_unique<HeaderWriter>(std::move(*appender), flag, options.header),
                           "pellux-log-file", options.clock, options.queue_capacity);
  if (!file) return writer_failed(file.error());
  // The file queue comes first; the facility's destinations keep this order.
  std::vector<std::shared_ptr<LineQueue>> destinations{file->queue};
  std::optional<LogWriterGuard> stdout_guard;
  if (options.settings.to_stdout) {
    auto out = start_writer(options.stdout_writer ? std::move(options.stdout_writer) : make_stdout_writer(),
                            "pellux-log-stdout", options.clock, options.queue_capacity);
    if (!out) return writer_failed(out.error());
    destinations.push_back(out->queue);
    stdout_guard.emplace(std::move(out->guard));
  }
  auto facility = std::make_unique<LogFacility>(std::move(filter), options.settings.verbose, options.clock,
                                                std::move(destinations));
  // Returned uninstalled; install_logging decides whether it becomes the process sink.
  return BuiltLogging{std::move(facility), LoggingGuards{std::move(file->guard), std::move(stdout_guard)}};
}

std::expected<LoggingGuards, LoggingError> setup_logging(std::string_view log_dir, std::string_view file_prefix,
                                                         bool system_dir) {
  // Quick refusal without the lock; install_logging checks again under g_setup_mutex.
  if (sink_installed()) {
    return std::unexpected(LoggingError{"Logging has already been set up in this process"});
  }
  try {
    LoggingOptions options;
    options.settings = settings_from_env();
    options.clock = real_clock();
    return install_logging(log_dir, file_prefix, system_dir, std::move(options));
  } catch (const std::exception& e) {
    return std::unexpected(LoggingError{fmt::format("Failed to set up logging: {}", e.what())});
  }
}

namespace {

// Writes what the process logged before it ended normally. Lines logged by
// later exit handlers are still written as they come, without gathering.
void write_queued_lines_at_exit() {
  LogFacility* facility = g_facility.load(std::memory_order_acquire);
  // A forked child inherits the globals but not the writer threads, so it must not wait on their
  // queues.
  if (facility == nullptr || g_installed_by.load() != ::getpid()) return;
  const auto& queues = facility->queues();
  if (queues.empty()) return;
  // Every queue of one facility waits on the clock logging was set up with.
  const Clock& clock = queues.front()->clock();
  // One deadline for all queues: the whole wait is bounded by kExitFlushTime, and a queue reached
  // after it has passed only stops gathering.
  const auto deadline = clock.now() + kExitFlushTime;
  for (const auto& queue : queues) {
    queue->stop_gathering();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
    if (left.count() > 0) queue->wait_written(left);
  }
}

}  // namespace

std::expected<LoggingGuards, LoggingError> install_logging(std::string_view log_dir, std::string_view file_prefix,
                                                           bool system_dir, LoggingOptions options) try {
  std::lock_guard lock(g_setup_mutex);
  if (sink_installed()) {
    return std::unexpected(LoggingError{"Logging has already been set up in this process"});
  }
  auto built = build_logging(log_dir, file_prefix, system_dir, std::move(options));
  if (!built) return std::unexpected(built.error());
  LogFacility* facility = built->facility.get();
  // install_sink can still refuse, for a sink installed outside this mutex.
  if (!install_sink(facility)) {
    return std::unexpected(LoggingError{"Logging has already been set up in this process"});
  }
  // Installed for the life of the process: never deleted.
  (void)built->facility.release();
  // Stored before the release store of g_facility, so the exit handler, loading g_facility with
  // acquire, sees this pid.
  g_installed_by.store(::getpid());
  g_facility.store(facility, std::memory_order_release);
  // The guards of the GUI module are never dropped: without this, the lines
  // of its last moments would go down with the process.
  std::atexit(write_queued_lines_at_exit);
  // Runs last, with the new facility already installed.
  cleanup_stale_logs(log_dir, system_dir);
  return std::move(built->guards);
} catch (const std::exception& e) {
  return std::unexpected(LoggingError{fmt::format("Failed to set up logging: {}", e.what())});
}

bool flush_for(std::chrono::milliseconds timeout) {
  LogFacility* facility = g_facility.load(std::memory_order_acquire);
  // Waits on the file queue alone; true at once when logging was never installed.
  return facility == nullptr || facility->file_queue()->wait_written(timeout);
}

bool flush_for_in_signal_handler(std::chrono::milliseconds timeout) noexcept {
  LogFacility* facility = g_facility.load(std::memory_order_acquire);
  return facility == nullptr || facility->file_queue()->wait_written_in_signal_handler(timeout);
}

// ---- Stale-file cleanup --------------------------------------------------------

void cleanup_stale_logs(std::string_view log_dir, bool system_dir) {
  cleanup_stale_logs_at(log_dir, system_dir, real_clock()->wall_now());
}

void cleanup_stale_logs_at(std::string_view log_dir, bool system_dir, std::chrono::system_clock::time_point now) {
  const std::string dir = text::utf8_lossy(log_dir);
  std::optional<std::string> rejected;
  if (system_dir) {
    // Validated with the same rule prepare_log_dir applies to this kind of directory; a failure
    // skips the whole cleanup.
    if (auto valid = path_security::validate_path(log_dir); !valid) rejected = to_string(valid.error());
  } else {
    if (auto valid = path_security::validate_unprivileged_dir(log_dir); !valid) rejected = to_string(valid.error());
  }
  if (rejected) {
    warn(kTarget, "Log cleanup: log directory failed security validation, skipping", field("dir", dir),
         field("error", *rejected));
    return;
  }

  const std::string dir_path(log_dir);
  DIR* listing = ::opendir(dir_path.c_str());  // opened close-on-exec
  if (listing == nullptr) {
    warn(kTarget, "Log cleanup: cannot read log directory, skipping", field("dir", dir),
         field("error", text::os_error_text(errno)));
    return;
  }
  std::uint32_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!text::is_valid_utf8(name) || !name.starts_with(kProductLogPrefix) ||
        name.find(".log") == std::string_view::npos) {
      continue;
    }
    const std::string full = (dir_path.ends_with('/') ? dir_path : dir_path + "/") + std::string(name);
    struct stat st {};
    // lstat, so a symbolic link is judged by its own time and unlink removes the link, not its
    // target.
    if (::lstat(full.c_str(), &st) != 0) {
      warn(kTarget, "Log cleanup: cannot stat file, skipping", field("file", name),
           field("error", text::os_error_text(errno)));
      continue;
    }
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A time in the future, as after a clock change, keeps the file.
    if (modified > now) continue;
    // Strictly older than seven days is removed: a file exactly seven days old stays.
    if (now - modified <= kRetention) continue;
    if (::unlink(full.c_str()) != 0) {
      warn(kTarget, "Log cleanup: failed to remove stale log", field("file", name),
           field("error", text::os_error_text(errno)));
      continue;
    }
    ++removed;
  }
  ::closedir(listing);
  // Reports only when something was removed, with the count of this pass.
  if (removed > 0) {
    debug(kTarget, "Log cleanup: removed stale log files", field("count", removed),
          field("retention_days", kRetentionDays));
  }
}

}  // namespace zorv_pellux_common::logging
