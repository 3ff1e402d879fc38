#!/usr/bin/env bash
# Runs the add-on demo inside the test sandbox, where the daemon's socket
# path is private. Root only. PELLUX_NODE_PRELOAD names a library Node must
# load first (the AddressSanitizer runtime, for a sanitizer build of the add-on).
#   examples/gui_native/run_demo.sh ADDON_PATH
set -euo pipefail
checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
addon=$(realpath "$1")
cd "$checkout"
exec tests/sandbox/run env ${PELLUX_NODE_PRELOAD:+LD_PRELOAD="$PELLUX_NODE_PRELOAD"} \
  node examples/gui_native/demo.mjs "$addon"
