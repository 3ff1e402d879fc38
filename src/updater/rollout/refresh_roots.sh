#!/bin/sh
# Rewrites root_certificates.pem, the root certificates the updater's HTTPS
# client trusts, from Debian's ca-certificates package (Debian's copy of the
# Mozilla root store). Run it on an up-to-date Debian machine, then review the
# diff (each certificate is preceded by its name) before committing it.
set -eu
source_dir=/usr/share/ca-certificates/mozilla
out="$(dirname "$0")/root_certificates.pem"
version="$(dpkg-query -W -f '${Version}' ca-certificates)"
set -- "$source_dir"/*.crt
[ -f "$1" ] || { echo "no certificates in $source_dir (install ca-certificates)" >&2; exit 1; }
{
  echo "# Root certificates trusted by the updater's HTTPS client, compiled into it."
  echo "# Source: Debian package ca-certificates $version ($source_dir)."
  echo "# Taken on $(date -u +%Y-%m-%d) with src/updater/rollout/refresh_roots.sh."
  for cert in "$@"; do
    echo
    echo "# $(basename "$cert" .crt)"
    cat "$cert"
  done
} >"$out.tmp"
mv "$out.tmp" "$out"
echo "$# certificates written to $out"
