#!/usr/bin/env bash
# Installs the pinned npm test peers (tests/support/npm: dcmjs and the Cornerstone adapters) into
# FOLDER (a folder of the build tree). When npm cannot install them, FOLDER/unavailable says why
# and the tests that need them report it instead of running.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$here/../tests/support/npm"
target="${1:?usage: npm-peers.sh FOLDER}"
mkdir -p "$target"
# Installed already from this very lock file: nothing to do.
if [ -d "$target/node_modules" ] && cmp -s "$source_dir/package-lock.json" "$target/installed.lock"; then
  rm -f "$target/unavailable"
  exit 0
fi
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$target/"
rm -f "$target/installed.lock"
if ! command -v npm >/dev/null; then
  echo "npm is not installed (Debian packages nodejs and npm)" > "$target/unavailable"
  echo "npm test peers not installed: $(cat "$target/unavailable")" >&2
  exit 1
fi
# The packages' own install scripts only print notices; the lock file pins every version.
if (cd "$target" && timeout 900 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) > "$target/npm.log" 2>&1; then
  cp "$source_dir/package-lock.json" "$target/installed.lock"
  rm -f "$target/unavailable"
  exit 0
fi
{ echo "npm ci failed in $target:"; tail -n 20 "$target/npm.log"; } > "$target/unavailable"
cat "$target/unavailable" >&2
exit 1
