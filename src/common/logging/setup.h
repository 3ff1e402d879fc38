// Setting up the process-wide logging facility.
//
//   auto dir = logging::user_log_dir();
//   auto guards = logging::setup_logging(*dir, "ovra_vpn_client_agent", false);
//
// The set-up reads PELLUX_LOG, makes sure the log directory exists and can be
// trusted, opens the day's file, starts the writer threads, installs the
// facility for the whole process and removes stale log files. A failure (also
// a queue or a thread the system cannot give), or a second set-up, returns an
// error and leaves the process as it was; nothing here throws or ends the
// process. Keep the guards for as long as lines should be
// written: dropping them writes what is queued and stops the writers.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.h"
#include "common/base/io_error.h"
#include "common/log/log.h"
#include "common/logging/filter.h"
#include "common/logging/line_format.h"
#include "common/logging/rolling.h"
#include "common/logging/writer.h"

namespace zorv_pellux_common::logging {

struct LoggingError {
  std::string message;
};
std::string to_string(const LoggingError& e);
std::ostream& operator<<(std::ostream& os, const LoggingError& e);

struct LoggingGuards {
  LogWriterGuard file;
  std::optional<LogWriterGuard> stdout_writer;  // only with standard-output logging
};

// /private/var/log/OvraVPNClient when the effective user is root, the user's
// log directory otherwise; fails only when no home directory can be found.
[[nodiscard]] std::expected<std::string, IoError> user_log_dir();

std::expected<LoggingGuards, LoggingError> setup_logging(std::string_view log_dir, std::string_view file_prefix,
                                                         bool system_dir);

// Removes entries of `log_dir` named "ovra_vpn_client_*" containing ".log"
// that were last modified more than seven days ago. Never fails; problems are
// logged as warnings.
void cleanup_stale_logs(std::string_view log_dir, bool system_dir);
void cleanup_stale_logs_at(std::string_view log_dir, bool system_dir, std::chrono::system_clock::time_point now);

// Waits at most `timeout` for the file writer to write and flush every line
// logged before the call (for crash reporting, before the process ends),
// however busy other threads keep it. True when that happened, or when
// logging was never set up.
bool flush_for(std::chrono::milliseconds timeout);

// flush_for for a handler of a fatal signal: no lock, no allocation.
bool flush_for_in_signal_handler(std::chrono::milliseconds timeout) noexcept;

// How long a process that ends normally (exit, a return from main) waits for
// its writers to write the lines logged before: the set-up installs an exit
// handler that does so, since the guards of a process that keeps them for its
// whole life are never dropped.
inline constexpr std::chrono::milliseconds kExitFlushTime{1000};

// ---- The facility itself, for the set-up and for tests ----------------------

// Filters events and hands their lines to the writers' queues.
class LogFacility final : public EventSink {
 public:
  LogFacility(Filter filter, bool verbose, std::shared_ptr<const Clock> clock,
              std::vector<std::shared_ptr<LineQueue>> destinations,
              std::atomic<std::size_t>* name_width = &process_thread_name_width());

  bool enabled(Level level, std::string_view target) const override { return filter_.enabled(level, target); }
  void write(const Event& event) override;

  const std::shared_ptr<LineQueue>& file_queue() const { return destinations_.front(); }
  // Every destination's queue, the file's first.
  const std::vector<std::shared_ptr<LineQueue>>& queues() const { return destinations_; }

 private:
  Filter filter_;
  bool verbose_;
  std::shared_ptr<const Clock> clock_;
  std::vector<std::shared_ptr<LineQueue>> destinations_;
  std::atomic<std::size_t>* name_width_;
};

struct LoggingOptions {
  LogSettings settings;
  // Named by the caller: real_clock() in a product, virtual time in tests.
  std::shared_ptr<const Clock> clock;
  std::size_t queue_capacity = kQueueCapacity;
  HeaderWriter::HeaderSource header = &system_info_header;
  // Where standard-output lines go (tests give another destination).
  std::unique_ptr<LineWriter> stdout_writer;
};

struct BuiltLogging {
  std::unique_ptr<LogFacility> facility;
  LoggingGuards guards;
};

// Steps of the set-up short of installing: the directory, the day's file and
// the writer threads.
std::expected<BuiltLogging, LoggingError> build_logging(std::string_view log_dir, std::string_view file_prefix,
                                                        bool system_dir, LoggingOptions options);

// setup_logging with `options` in place of PELLUX_LOG, the system's clock and
// the system-information header, so that tests install without reading the
// product's own files.
std::expected<LoggingGuards, LoggingError> install_logging(std::string_view log_dir, std::string_view file_prefix,
                                                           bool system_dir, LoggingOptions options);

// Writes to standard output (descriptor 1) through a buffer.
std::unique_ptr<LineWriter> make_stdout_writer();

}  // namespace zorv_pellux_common::logging
