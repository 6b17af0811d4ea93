#!/usr/bin/env bash
# The packages on a clean Debian 12 (CTest test_package_chroot): a copy of the bare root that
# scripts/bookworm-root.sh makes once, where apt installs kavrilon-dcm and kavrilon-relay with
# everything they depend on from the Debian mirror, the program shows its study browser under
# Xvfb, and purging removes what the packages installed and made but not the user's archive.
# Needs root (chroot in a mount namespace of its own). Run after check-packages.sh has written
# <build>/packages.
# Usage: packaging/check-in-chroot.sh <build folder>
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build=$(realpath "${1:?usage: check-in-chroot.sh <build folder>}")
[ "$(id -u)" -eq 0 ] || { echo "check-in-chroot: needs root for chroot"; exit 1; }
debs=("$build"/packages/kavrilon-dcm_*.deb "$build"/packages/kavrilon-relay_*.deb)
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || { echo "FAIL: $deb is missing: scripts/package.sh first" >&2; exit 1; }
done
base=$("$here/scripts/bookworm-root.sh") || { echo "FAIL: no bare Debian 12 root" >&2; exit 1; }

work=$(mktemp -d /var/tmp/qw-package-root-XXXXXX)
cleanup() {
  awk -v t="$work/" 'index($2, t) == 1 { print $2 }' /proc/mounts | sort -r | xargs -r umount -l
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
root="$work/root"
cp -a "$base" "$root"
cp "${debs[@]}" "$root/tmp/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# No service starts inside the root (there is no systemd there either).
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"

# Everything below runs in a mount namespace of its own: /proc, /dev and the host's package cache
# (so that packages this machine fetched before are not fetched again) are mounted for it alone.
unshare --mount bash -s "$root" <<'INSIDE'
set -uo pipefail
root=$1
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --bind /var/cache/apt/archives "$root/var/cache/apt/archives"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

export DEBIAN_FRONTEND=noninteractive
in_root apt-get update -qq || { echo "FAIL: apt-get update in the root" >&2; exit 1; }
debs=$(cd "$root/tmp" && ls kavrilon-dcm_*.deb kavrilon-relay_*.deb | sed 's|^|/tmp/|')
# shellcheck disable=SC2086
if ! in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Dpkg::Use-Pty=0 \
    $debs xvfb xauth x11-utils >"$root/tmp/apt.log" 2>&1; then
  tail -n 40 "$root/tmp/apt.log" >&2
  echo "FAIL: apt-get install of the packages" >&2
  exit 1
fi
echo "ok: apt installed kavrilon-dcm and kavrilon-relay with their dependencies"

in_root quarnelwick --version | grep -q '^quarnelwick ' || fail "quarnelwick --version in the root"

# The study browser of a user with an empty home, on a virtual screen inside the root.
in_root useradd --create-home reader || fail "useradd"
in_root su reader -c 'mkdir -p -m 700 /tmp/reader-run && cd ~ && XDG_RUNTIME_DIR=/tmp/reader-run xvfb-run -a -s "-screen 0 1280x800x24" sh -c "
    quarnelwick >/tmp/reader-run/program.log 2>&1 &
    program=\$!
    for i in \$(seq 1 240); do
      xwininfo -root -tree 2>/dev/null | grep -q Kavrilon && shown=1 && break
      kill -0 \$program 2>/dev/null || break
      sleep 0.5
    done
    kill -TERM \$program 2>/dev/null
    wait \$program
    [ -n \"\${shown:-}\" ]"' \
  && echo "ok: the installed program shows its study browser" \
  || { cat "$root/tmp/reader-run/program.log" >&2; fail "the installed program showed no window"; }
archive=$(ls -d "$root"/home/reader/.local/share/Haldemorn* 2>/dev/null | head -n1)
[ -n "$archive" ] || fail "the program made no archive folder in the user's home"

# The relay's postinst made its user, certificate, key and token.
for f in cert.pem key.pem token; do
  [ -s "$root/etc/kavrilon-relay/$f" ] || fail "kavrilon-relay's postinst made no /etc/kavrilon-relay/$f"
done
[ "$(in_root stat -c "%U:%G %a" /etc/kavrilon-relay/key.pem)" = "root:kavrilon-relay 640" ] || fail "key.pem owner or mode"

# Purging removes every file the packages installed and made; the user's archive stays.
installed=$(in_root dpkg -L kavrilon-dcm kavrilon-relay | while read -r f; do [ -f "$root$f" ] && echo "$f"; done)
in_root apt-get purge -y -qq kavrilon-dcm kavrilon-relay >"$root/tmp/purge.log" 2>&1 || { cat "$root/tmp/purge.log" >&2; fail "purge"; }
for f in $installed; do
  [ -e "$root$f" ] && fail "$f is still there after the purge"
done
[ -e "$root/etc/kavrilon-relay" ] && fail "/etc/kavrilon-relay is still there after the purge"
[ -n "$archive" ] && { [ -d "$archive" ] || fail "purging removed the user's archive $archive"; }
echo "ok: purged; the user's archive stays"
exit $((failures > 0))
INSIDE
status=$?
[ $status -eq 0 ] && echo "packages in a clean Debian 12 root: all checks passed"
exit $status
