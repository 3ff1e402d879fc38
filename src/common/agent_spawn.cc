/*
 * Decides whether the posture agent runs by probing its lock file, and starts it when it does not.
 * ensure_agent_running resolves the lock path and calls is_agent_running. Only when the lock is
 * free or absent does it call spawn_agent, which checks that the program exists, starts it
 * detached and hands its pid to a detached reaper thread. ensure_agent_running_before_connect
 * wraps this for connect paths: it logs success, and on failure it logs a warning and records two
 * metric events whose error text is sanitised and cut to the telemetry limit. AgentSpawnError
 * holds either an IoError or a text, depending on its kind.
 */
#include "common/agent_spawn.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/agent_lock.h"
#include "common/log/log.h"
#include "common/log/thread_name.h"
#include "common/metrics/catalogue.h"
#include "common/metrics/record.h"
#include "common/base/paths.h"
#include "common/base/process_spawn.h"
#include "common/base/fd_io.h"
#include "common/base/thread_start.h"
#include "common/sanitize.h"
#include "common/base/text.h"

namespace zorv_pellux_common::agent_spawn {

namespace {
constexpr std::string_view kTarget = "zorv_pellux_common::agent_spawn";
constexpr std::string_view kComponent = "agent_spawn";
constexpr std::string_view kAgentProgramName = "ovra-vpn-client-agent";
// The byte limit of telemetry_error_text, including the three-byte "..." suffix.
constexpr std::size_t kTelemetryLimit = 1024;

// The tests expect this field's value to be logged in quoted, debug form, as "\"agent_spawn\"".
auto component() { return logging::debug_field("component", kComponent); }

// Reaps one started agent whenever it ends, so that it does not linger as a
// zombie, without the caller ever waiting for it. The thread only waits, so
// a small stack serves.
void reap_in_background(pid_t pid) {
  auto reap = [pid] {
    int status = 0;
    // waitpid is retried when a signal interrupts it. The status is collected but not read,
    // because the wait only removes the ended child from the process table.
    retry_on_eintr([&] { return ::waitpid(pid, &status, 0); });
  };
  // The thread is detached, so nothing joins it, and its lambda holds its own copy of pid. If the
  // thread fails to start, the agent still runs, so this is only a warning and spawn_agent still
  // succeeds.
  auto started = start_thread("agent-reaper", reap, {.detached = true, .stack_size = 64 * 1024});
  if (!started) {
    logging::warn(kTarget, "Cannot watch the Agent process; it stays a zombie after it exits", component(),
                  logging::field("error", text::os_error_text(started.error().os_code)));
  }
}

// Starts `program` with no arguments in its own process group, with standard
// streams on /dev/null, no other descriptor, and default signal handling.
[[nodiscard]] std::expected<pid_t, IoError> start_detached(const std::string& program) {
  SpawnRequest request{.program = program};
  // The agent gets /dev/null for stdin, stdout and stderr, so it never uses the caller's terminal
  // or pipes. Its own process group keeps signals sent to the caller's group, such as a terminal
  // interrupt, from reaching it.
  request.in = request.out = request.err = ChildStream::null();
  request.group = ChildGroup::OwnGroup;
  auto pid = spawn_process(request);
  // The IoError is passed on unchanged; spawn_agent wraps it as SpawnFailed.
  if (!pid) return std::unexpected(pid.error());
  return *pid;
}

}  // namespace

std::string_view to_string(AgentSpawnOutcome outcome) {
  switch (outcome) {
    case AgentSpawnOutcome::AlreadyRunning: return "already running";
    case AgentSpawnOutcome::Spawned: return "spawned";
  }
  // Reached only for a value outside the two enumerators, for example one produced by a cast.
  return "spawned";
}

std::ostream& operator<<(std::ostream& os, AgentSpawnOutcome outcome) { return os << to_string(outcome); }

AgentSpawnError AgentSpawnError::lock_path_resolution(std::string error) {
  // Each factory fills only the member its kind uses and leaves the other default.
  // LockPathResolution, BinaryNotFound and HandleDetach use text; LockProbe and SpawnFailed use
  // io.
  return {Kind::LockPathResolution, {}, std::move(error)};
}
AgentSpawnError AgentSpawnError::lock_probe(IoError error) { return {Kind::LockProbe, std::move(error), {}}; }
AgentSpawnError AgentSpawnError::binary_not_found(std::string path) {
  return {Kind::BinaryNotFound, {}, std::move(path)};
}
AgentSpawnError AgentSpawnError::spawn_failed(IoError error) { return {Kind::SpawnFailed, std::move(error), {}}; }
AgentSpawnError AgentSpawnError::handle_detach(std::string text) { return {Kind::HandleDetach, {}, std::move(text)}; }

std::string to_string(const AgentSpawnError& e) {
  using K = AgentSpawnError::Kind;
  switch (e.kind) {
    case K::LockPathResolution: return "failed to resolve agent lock path: " + e.text;
    case K::LockProbe: return "failed to probe agent lock file: " + to_string(e.io);
    case K::BinaryNotFound: return "agent binary not found: " + e.text;
    case K::SpawnFailed: return "failed to spawn agent process: " + to_string(e.io);
    case K::HandleDetach: return "failed to detach caller std handles from the agent: " + e.text;
  }
  // An out-of-range kind yields an empty string, as in reason_code below.
  return {};
}

std::ostream& operator<<(std::ostream& os, const AgentSpawnError& e) { return os << to_string(e); }

std::string_view reason_code(const AgentSpawnError& e) {
  using K = AgentSpawnError::Kind;
  switch (e.kind) {
    case K::LockPathResolution: return "lock_path_resolution";
    case K::LockProbe: return "lock_probe";
    case K::BinaryNotFound: return "binary_not_found";
    case K::SpawnFailed: return "spawn_failed";
    case K::HandleDetach: return "handle_detach";
  }
  return "";
}

std::string default_agent_program() { return paths::app_helpers_path() + "/" + std::string(kAgentProgramName); }

std::expected<bool, IoError> is_agent_running(const std::string& lock_path) {
  // The lossy UTF-8 form is used only for logs. The system calls below receive the original bytes.
  const std::string shown = text::utf8_lossy(lock_path);
  // The system calls below would stop at a NUL and probe another file.
  if (lock_path.find('\0') != std::string::npos) return std::unexpected(IoError::nul_in_path());
  struct stat st {};
  // stat follows links, so a dangling link also lands here as "not running". A link to an existing
  // file reaches the open below, which refuses it with the loop error.
  if (::stat(lock_path.c_str(), &st) != 0) {
    logging::debug(kTarget, "Lock file does not exist, agent not running", component(),
                   logging::field("path", shown));
    return false;
  }
  // Opening without create means that a file removed after the stat gives a NotFound error instead
  // of creating a new file.
  auto file = agent_lifecycle::open_agent_lock_file(lock_path, false);
  if (!file) return std::unexpected(file.error());

  // The lock can be taken only when no other open file holds it, so success means no agent is
  // running. It is unlocked at once so that this probe never shuts out an agent that is starting;
  // the descriptor closes when `file` goes out of scope.
  if (::flock(file->fd(), LOCK_EX | LOCK_NB) == 0) {
    logging::debug(kTarget, "Lock file exists but is not held, agent not running", component(),
                   logging::field("path", shown));
    (void)::flock(file->fd(), LOCK_UN);
    return false;
  }
  // errno is saved immediately, before the logging calls can change it.
  const int err = errno;
  // EWOULDBLOCK means another open file holds the lock. Any other errno is returned as an error,
  // never read as either answer.
  if (err == EWOULDBLOCK) {
    logging::debug(kTarget, "Lock is held, agent is running", component(), logging::field("path", shown));
    return true;
  }
  return std::unexpected(IoError::from_errno(err));
}

std::expected<pid_t, AgentSpawnError> spawn_agent(const std::string& program) {
  const std::string shown = text::utf8_lossy(program);
  struct stat st {};
  // A NUL would cut the path and start another program.
  if (program.find('\0') != std::string::npos || ::stat(program.c_str(), &st) != 0) {
    logging::debug(kTarget, "Agent binary not found at expected install path", component(),
                   logging::field("path", shown));
    return std::unexpected(AgentSpawnError::binary_not_found(shown));
  }
  // A NUL byte was ruled out above, so the program path reaches the spawn whole.
  auto pid = start_detached(program);
  if (!pid) {
    logging::debug(kTarget, "Failed to spawn Agent process", component(), logging::field("error", pid.error()),
                   logging::field("binary", shown));
    return std::unexpected(AgentSpawnError::spawn_failed(pid.error()));
  }
  logging::debug(kTarget, "Agent process spawned successfully", component(),
                 logging::field("pid", static_cast<std::uint32_t>(*pid)), logging::field("binary", shown));
  // Reaping starts only after the pid is logged. A child that has already exited is still
  // collected, because an ended child stays a zombie until it is waited for.
  reap_in_background(*pid);
  return *pid;
}

std::expected<AgentSpawnOutcome, AgentSpawnError> ensure_agent_running(const std::optional<std::string>& lock_path,
                                                                      const std::optional<std::string>& agent_program) {
  std::string lock;
  // An explicit lock path takes precedence. Otherwise paths::agent_lock_path is used, and its
  // failure is turned into text for a LockPathResolution error.
  if (lock_path) {
    lock = *lock_path;
  } else {
    auto resolved = paths::agent_lock_path();
    if (!resolved) return std::unexpected(AgentSpawnError::lock_path_resolution(to_string(resolved.error())));
    lock = *resolved;
  }

  auto running = is_agent_running(lock);
  if (!running) return std::unexpected(AgentSpawnError::lock_probe(running.error()));
  // A held lock ends the call here: the program is never checked or started.
  if (*running) {
    logging::debug(kTarget, "Agent already running (lock held)", component());
    return AgentSpawnOutcome::AlreadyRunning;
  }

  // An explicit program takes precedence over the default bundled path.
  auto spawned = spawn_agent(agent_program ? *agent_program : default_agent_program());
  if (!spawned) return std::unexpected(spawned.error());
  logging::info(kTarget, "Agent process spawned", component());
  return AgentSpawnOutcome::Spawned;
}

std::string telemetry_error_text(std::string_view display) {
  // The text is sanitised first, so the limit applies to the sanitised text.
  std::string text = sanitize::sanitize_for_telemetry(display);
  if (text.size() <= kTelemetryLimit) return text;
  // Example: with 2000 ASCII bytes, n starts at 1021 and text[1021] is not a continuation byte, so
  // 1021 bytes plus "..." make 1024. If a two-byte character occupies bytes 1020 and 1021,
  // text[1021] matches 10xxxxxx, n steps back to 1020 (the lead byte), and the cut drops the whole
  // character.
  std::size_t n = kTelemetryLimit - 3;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  text += "...";
  return text;
}

void ensure_agent_running_before_connect(const std::optional<std::string>& lock_path,
                                         const std::optional<std::string>& agent_program) {
  auto result = ensure_agent_running(lock_path, agent_program);
  if (result) {
    logging::info(kTarget, "Device posture agent ready", logging::field("outcome", to_string(*result)));
    return;
  }
  // One display text serves both the warning's field and the telemetry event.
  const std::string display = to_string(result.error());
  logging::warn(kTarget, "Agent spawn check reported a failure, continuing with the connection",
                logging::field("error", display));
  // Two events are recorded on failure only: a plain failure count, then a log event carrying the
  // reason code and the telemetry text.
  metrics::record(metrics::MetricEvent::PostureAgentSpawnFailure());
  metrics::record(metrics::MetricEvent::PostureAgentSpawnFailureLog(std::string(reason_code(result.error())),
                                                                   telemetry_error_text(display)));
}

}  // namespace zorv_pellux_common::agent_spawn
