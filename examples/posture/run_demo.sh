#!/usr/bin/env bash
# Runs the posture demo inside the test sandbox, where the product's fixed
# locations are private. Root only. PELLUX_NODE_PRELOAD names a library Node
# must load first (the AddressSanitizer runtime, for a sanitizer build).
#   examples/posture/run_demo.sh ADDON_PATH AGENT_PROGRAM
set -euo pipefail
checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
addon=$(realpath "$1")
agent=$(realpath "$2")
cd "$checkout"
# The agent that the add-on starts inherits PELLUX_LOG: its debug lines show the provider.
exec tests/sandbox/run env PELLUX_LOG="${PELLUX_LOG:-debug}" ${PELLUX_NODE_PRELOAD:+LD_PRELOAD="$PELLUX_NODE_PRELOAD"} \
  node examples/posture/demo.mjs "$addon" "$agent"
