// Makes sure the current user's posture agent runs before a connection that
// needs device posture, starting it when it does not.
//
// The only sign of a running agent is its lock file (common/agent_lock.h): the
// agent holds an exclusive lock on it for its whole life, so a lock that can
// be taken means no agent. A started agent is a detached process of its own
// process group with standard streams on /dev/null and no other inherited
// descriptor; it is never waited for, but it is reaped in the background when
// it ends so that it never stays a zombie. Everything here runs on the
// calling thread and blocks it for a few file-system calls and the start.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/base/io_error.h"

namespace zorv_pellux_common::agent_spawn {

enum class AgentSpawnOutcome { AlreadyRunning, Spawned };

// "already running", "spawned".
std::string_view to_string(AgentSpawnOutcome outcome);
std::ostream& operator<<(std::ostream& os, AgentSpawnOutcome outcome);

struct AgentSpawnError {
  enum class Kind { LockPathResolution, LockProbe, BinaryNotFound, SpawnFailed, HandleDetach };

  Kind kind;
  // LockProbe, SpawnFailed.
  IoError io;
  // LockPathResolution: the path error's text; BinaryNotFound: the program
  // path; HandleDetach: its text.
  std::string text;

  static AgentSpawnError lock_path_resolution(std::string error);
  static AgentSpawnError lock_probe(IoError error);
  static AgentSpawnError binary_not_found(std::string path);
  static AgentSpawnError spawn_failed(IoError error);
  static AgentSpawnError handle_detach(std::string text);
};

// "failed to resolve agent lock path: ...", "failed to probe agent lock file: ...",
// "agent binary not found: <path>", "failed to spawn agent process: ...",
// "failed to detach caller std handles from the agent: ...".
std::string to_string(const AgentSpawnError& e);
std::ostream& operator<<(std::ostream& os, const AgentSpawnError& e);
// The kind's name in telemetry: "lock_path_resolution", "lock_probe", ...
std::string_view reason_code(const AgentSpawnError& e);

// <helpers>/ovra-vpn-client-agent.
std::string default_agent_program();

// Whether an agent holds the lock at `lock_path`. A lock file that cannot be
// examined means "not running"; a file that cannot be opened (or is not a
// trusted lock file), or a lock request failing other than "would block", is
// an error.
[[nodiscard]] std::expected<bool, IoError> is_agent_running(const std::string& lock_path);

// Starts `program` detached (see above) and returns its process id without
// waiting for it.
std::expected<pid_t, AgentSpawnError> spawn_agent(const std::string& program);

// Probes the lock (default: paths::agent_lock_path) and starts the program
// (default: default_agent_program()) when no agent holds it.
std::expected<AgentSpawnOutcome, AgentSpawnError> ensure_agent_running(
    const std::optional<std::string>& lock_path = std::nullopt,
    const std::optional<std::string>& agent_program = std::nullopt);

// ensure_agent_running for the connect operations: reports its outcome and any
// failure itself (log lines, failure metric events) and gives the caller
// nothing, since the connection goes ahead in every case.
void ensure_agent_running_before_connect(const std::optional<std::string>& lock_path = std::nullopt,
                                         const std::optional<std::string>& agent_program = std::nullopt);

// The telemetry form of an error text: sanitised, and cut to at most 1024
// bytes at a character boundary with "..." appended when longer.
std::string telemetry_error_text(std::string_view display);

}  // namespace zorv_pellux_common::agent_spawn
