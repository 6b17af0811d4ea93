#!/usr/bin/env bash
# Prints the path of a bare Debian 12 root ("debootstrap --variant=minbase bookworm"), made once
# under the user's cache and reused, in which the portable program copy is started away from the
# build's libraries. A lock keeps parallel callers from making it twice; every wait is bounded.
# Usage: scripts/bookworm-root.sh   (QW_BOOKWORM_ROOT overrides the folder)
set -euo pipefail
root=${QW_BOOKWORM_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/quarnelwick-test/bookworm-minbase}
mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
if ! flock -w 1200 9; then
  echo "bookworm-root: another run has held $root.lock for 20 minutes" >&2
  exit 1
fi
if [ ! -e "$root/.complete" ]; then
  # The mirror this machine's own packages come from.
  mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | grep -v security | head -n1)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
  # A run cut short may have left proc, sys or dev mounted inside: unmounted, and never crossed.
  awk -v t="$root.tmp/" 'index($2, t) == 1 { print $2 }' /proc/mounts | sort -r | xargs -r umount -l
  rm -rf --one-file-system "$root.tmp"
  echo "bookworm-root: making $root (once)" >&2
  # Without a mirror of this machine's, debootstrap's own default.
  if ! timeout 1100 debootstrap --variant=minbase bookworm "$root.tmp" $mirror >"$root.log" 2>&1; then
    tail -n 20 "$root.log" >&2
    rm -rf --one-file-system "$root.tmp"
    exit 1
  fi
  touch "$root.tmp/.complete"
  rm -rf --one-file-system "$root"
  mv "$root.tmp" "$root"
fi
echo "$root"
