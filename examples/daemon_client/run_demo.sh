#!/usr/bin/env bash
# Runs the daemon client demo inside the test sandbox: the test daemon on the
# daemon's real socket path, then the example program against it. Copies the
# day's log file of the example out of the sandbox into OUT_DIR. Root only.
#   examples/daemon_client/run_demo.sh DEMO_PROGRAM OUT_DIR
set -euo pipefail
checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
program=$(realpath "$1")
out=$(mkdir -p "$2" && cd "$2" && pwd -P)
cd "$checkout"

export PELLUX_DEMO_OUT=$out PELLUX_DEMO_BIN=$program
exec tests/sandbox/run bash -c '
  set -euo pipefail
  socket="/Library/Application Support/OvraVPNClient/runtime/com.ovra.vpn-client.daemon.sock"
  mkdir -p "$(dirname "$socket")"
  echo "demo: starting the test daemon on $socket"
  coproc DAEMON { exec node tests/fixtures/daemon/daemon.mjs "$socket" \
                    --script examples/daemon_client/demo_daemon.json; }
  daemon_pid=$DAEMON_PID
  # Closing its input ends the daemon, which removes its socket.
  stop_daemon() { exec {DAEMON[1]}>&- 2>/dev/null || true; wait "$daemon_pid" 2>/dev/null || true; }
  trap stop_daemon EXIT
  if ! IFS= read -r -t 30 -u "${DAEMON[0]}" ready || [[ "$ready" != *"\"ready\":true"* ]]; then
    echo "demo: the test daemon did not start" >&2
    exit 1
  fi
  status=0
  "$PELLUX_DEMO_BIN" demo || status=$?
  for f in /private/var/log/OvraVPNClient/ovra_vpn_client_demo_*.log; do
    [ -f "$f" ] && cp "$f" "$PELLUX_DEMO_OUT/"
  done
  exit "$status"
'
