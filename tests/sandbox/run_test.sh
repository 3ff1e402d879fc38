#!/usr/bin/env bash
# Shows that the sandbox isolates the product's locations and passes the
# command's exit status through.
set -u
run=$1
fail() { echo "FAIL: $*"; exit 1; }

marker="/Library/Application Support/OvraVPNClient/sandbox-test-$$"
"$run" sh -c "mkdir -p '$(dirname "$marker")' && echo hi > '$marker' && test -f '$marker'" \
  || fail "could not write inside the sandbox"
[ ! -e "$marker" ] || fail "$marker leaked out of the sandbox"
[ ! -e /Library ] || [ -d /Library ] || fail "/Library appeared outside"
[ ! -e /Applications ] || fail "/Applications appeared outside"

"$run" sh -c 'exit 7'; status=$?
[ "$status" -eq 7 ] || fail "expected exit status 7, got $status"

# /tmp is shared both ways.
probe=$(mktemp /tmp/pellux-sandbox-probe.XXXXXX)
"$run" sh -c "echo inside > '$probe'" || fail "could not write /tmp inside"
[ "$(cat "$probe")" = inside ] || fail "/tmp is not shared"
rm -f "$probe"

# Changes elsewhere in / stay inside.
"$run" sh -c 'echo x > /etc/pellux-sandbox-probe' || fail "overlay not writable"
[ ! -e /etc/pellux-sandbox-probe ] || fail "/etc change leaked out"

# The network is the loopback interface alone, and it is up.
links=$("$run" ip -o link show) || fail "could not list network links inside"
[ "$(printf '%s\n' "$links" | wc -l)" -eq 1 ] || fail "more than one network link inside: $links"
"$run" sh -c 'ip -o addr show dev lo | grep -q "inet 127.0.0.1/"' || fail "loopback is not up inside"

echo "sandbox: ok"
