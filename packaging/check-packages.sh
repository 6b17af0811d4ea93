#!/usr/bin/env bash
# The package test (CTest test_package): makes the packages from the build folder with
# scripts/package.sh, then checks them as a user's machine would meet them: the control fields
# (Depends from dpkg-shlibdeps), the files each installs (unpacked into a throwaway root with
# dpkg -x), the desktop entry, icons, metainfo and manual pages, lintian (no errors), and the
# portable folder started from another place with an empty LD_LIBRARY_PATH.
# Usage: packaging/check-packages.sh <build folder>
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build=$(realpath "${1:?usage: check-packages.sh <build folder>}")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

for tool in dpkg-deb lintian desktop-file-validate appstreamcli patchelf readelf; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

"$here/scripts/package.sh" --no-build "$build" || { echo "FAIL: scripts/package.sh" >&2; exit 1; }
out="$build/packages"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
program_deb="$out/kavrilon-dcm_${version}_${arch}.deb"
relay_deb="$out/kavrilon-relay_${version}_${arch}.deb"
portable="kavrilon-dcm_${version}_${arch}_portable"
for f in "$program_deb" "$relay_deb" "$out/$portable.tar.gz"; do
  [ -f "$f" ] || { echo "FAIL: $f was not written" >&2; ls -l "$out" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- control fields ----
field() { dpkg-deb -f "$1" "$2"; }
depends=$(field "$program_deb" Depends)
for needed in libc6 libqt6core6 libqt6widgets6 libdcmtk17 libavcodec59 libqt6sql6-sqlite qt6-qpa-plugins; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "kavrilon-dcm Depends lacks $needed: $depends"
done
relay_depends=$(field "$relay_deb" Depends)
grep -qE "(^|, )libc6 " <<<"$relay_depends" && grep -q adduser <<<"$relay_depends" \
  || fail "kavrilon-relay Depends: $relay_depends"
# The relay is linked with its own C++ runtime and OpenSSL: a server needs nothing else.
grep -qE "libqt|libssl|libstdc" <<<"$relay_depends" && fail "kavrilon-relay depends on more than the C library: $relay_depends"
[ "$(field "$relay_deb" Package)" = kavrilon-relay ] && [ "$(field "$program_deb" Package)" = kavrilon-dcm ] \
  || fail "package names"
dpkg-deb --ctrl-tarfile "$relay_deb" | tar -t | grep -qx './postinst' || fail "kavrilon-relay has no postinst"
pass "control fields (Depends: $depends)"

# ---- files, unpacked into a throwaway root ----
root="$work/root"
dpkg -x "$program_deb" "$root" && dpkg -x "$relay_deb" "$root" || fail "dpkg -x"
expected=(
  usr/lib/kavrilon-dcm/quarnelwick
  "usr/lib/kavrilon-dcm/relay/kavrilon-relay-linux-$arch"
  usr/lib/kavrilon-dcm/relay/install.sh
  usr/share/applications/quarnelwick.desktop
  usr/share/metainfo/com.haldemorn.quarnelwick.metainfo.xml
  usr/share/man/man1/quarnelwick.1.gz
  usr/share/doc/kavrilon-dcm/copyright
  usr/share/doc/kavrilon-dcm/changelog.gz
  usr/sbin/kavrilon-relay
  lib/systemd/system/kavrilon-relay.service
  etc/default/kavrilon-relay
  usr/share/man/man8/kavrilon-relay.8.gz
  usr/share/doc/kavrilon-relay/copyright
  usr/share/doc/kavrilon-relay/changelog.gz
)
for size in 16 22 24 32 48 64 128 256 512; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/quarnelwick.png")
done
for f in "${expected[@]}"; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
for size in 16 22 24 32 48 64 128 256 512; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/quarnelwick.png"
  [ -f "$icon" ] && ! file "$icon" | grep -q "PNG image data, $size x $size," && fail "$icon is not ${size}x${size}: $(file -b "$icon")"
done
[ "$(readlink "$root/usr/bin/quarnelwick")" = ../lib/kavrilon-dcm/quarnelwick ] || fail "/usr/bin/quarnelwick is not the link to the program"
# Everything either package holds is below these folders: nothing in the user's home or archive.
others=$( (dpkg-deb -c "$program_deb"; dpkg-deb -c "$relay_deb") | awk '{ print $6 }' |
  grep -vE '^\./(usr/(bin|sbin|lib/kavrilon-dcm|share/(applications|icons|metainfo|man|doc))|lib/systemd/system|etc/default)(/|$)' |
  grep -vE '^\./((usr|usr/lib|usr/share|lib|lib/systemd|etc)/)?$')
[ -z "$others" ] || fail "files outside the expected folders: $others"
readelf -d "$root/usr/lib/kavrilon-dcm/quarnelwick" | grep -qE 'RPATH|RUNPATH' && fail "the installed program keeps a run path"
readelf -S "$root/usr/lib/kavrilon-dcm/quarnelwick" | grep -q '\.debug_info' && fail "the installed program is not stripped"
pass "files of both packages"

# ---- the program, the desktop entry, metainfo, manual pages ----
help=$(env -i PATH=/usr/bin:/bin "$root/usr/bin/quarnelwick" --help) || fail "quarnelwick --help exited $?"
grep -q -- "--version" <<<"$help" || fail "--help does not name --version: $help"
got=$(env -i PATH=/usr/bin:/bin "$root/usr/bin/quarnelwick" --version)
grep -q " $version$" <<<"$got" || fail "quarnelwick --version printed '$got', the package is $version"
desktop-file-validate "$root/usr/share/applications/quarnelwick.desktop" || fail "desktop entry"
mime=$(sed -n 's/^MimeType=//p' "$root/usr/share/applications/quarnelwick.desktop")
for type in application/dicom application/zip x-scheme-handler/kavrilon; do
  grep -q "$type;" <<<"$mime" || fail "desktop entry MimeType lacks $type"
done
appstreamcli validate --no-net "$root/usr/share/metainfo/com.haldemorn.quarnelwick.metainfo.xml" >"$work/appstream.log" 2>&1 \
  || { cat "$work/appstream.log"; fail "metainfo"; }
zcat "$root/usr/share/man/man1/quarnelwick.1.gz" | grep -q '^\.TH QUARNELWICK "*1' || fail "quarnelwick(1) has no title line"
zcat "$root/usr/share/man/man1/quarnelwick.1.gz" | grep -q -- 'version' || fail "quarnelwick(1) does not carry --help"
# The help is Russian: its letters reach the page whole, not as question marks.
zcat "$root/usr/share/man/man1/quarnelwick.1.gz" | grep -q 'Использование: quarnelwick' || fail "quarnelwick(1) lost the help's letters"
zcat "$root/usr/share/man/man8/kavrilon-relay.8.gz" | grep -q "^\.TH KAVRILON-RELAY 8 .* \"kavrilon-relay $version\"" \
  || fail "kavrilon-relay(8) title"
"$root/usr/sbin/kavrilon-relay" --version | grep -qx "kavrilon-relay $version" || fail "kavrilon-relay --version"
pass "program, desktop entry, metainfo, manual pages"

# ---- the service is the one the relay's installer writes, with the package's paths ----
unit="$root/lib/systemd/system/kavrilon-relay.service"
installer_unit=$(sed -n '/^cat > "\$unit.new" <<UNIT$/,/^UNIT$/p' "$here/tools/relay/install.sh" | sed '1d;$d')
[ -n "$installer_unit" ] || fail "the installer's unit was not found in tools/relay/install.sh"
while IFS= read -r line; do
  # Lines with the installer's variables are the paths, user and port, which the package fixes.
  case "$line" in *'$'*) continue ;; esac
  grep -qxF -- "$line" "$unit" || fail "the packaged unit lacks the installer's line: $line"
done <<<"$installer_unit"
for key in User Group ExecStart CapabilityBoundingSet; do
  grep -q "^$key=" "$unit" || fail "the packaged unit lacks $key"
done
pass "relay service unit"

# ---- lintian: errors fail, warnings are listed (README, "Debian packages") ----
for deb in "$program_deb" "$relay_deb"; do
  lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
  status=$?
  cat "$work/lintian.log"
  [ $status -eq 0 ] || fail "lintian found errors in $(basename "$deb")"
done
pass "lintian"

# ---- the portable folder, unpacked elsewhere, with no library path of the caller's ----
mkdir -p "$work/elsewhere"
tar -C "$work/elsewhere" -xzf "$out/$portable.tar.gz" || fail "unpacking $portable.tar.gz"
bundle="$work/elsewhere/$portable"
for lib in "$bundle"/lib/*; do
  [ "$(patchelf --print-rpath "$lib")" = '$ORIGIN' ] || fail "$(basename "$lib") has run path '$(patchelf --print-rpath "$lib")'"
done
# Every library the program or a plugin needs resolves inside the folder, or is one the folder
# leaves to the system (the C library and the C++ runtime).
outside_libraries() {
  env -i PATH=/usr/bin:/bin LD_LIBRARY_PATH= ldd "$1" | awk '/=> \// { print $3 }' | xargs -r realpath |
    grep -v "^$bundle/lib/" | grep -vE '/(ld-linux[^/]*|lib(c|m|dl|rt|pthread|resolv|util|mvec|stdc\+\+|gcc_s)\.so[^/]*)$'
}
for binary in "$bundle/quarnelwick" "$bundle"/plugins/platforms/libqxcb.so "$bundle"/plugins/sqldrivers/libqsqlite.so; do
  [ -f "$binary" ] || { fail "$binary is missing"; continue; }
  outside=$(outside_libraries "$binary")
  [ -z "$outside" ] || fail "$(basename "$binary") takes libraries from outside the folder: $outside"
done
help=$(env -i PATH=/usr/bin:/bin LD_LIBRARY_PATH= "$bundle/quarnelwick" --help) || fail "the portable program's --help exited $?"
grep -q -- "--version" <<<"$help" || fail "the portable program's --help: $help"
pass "portable folder"

# ---- the portable program's study browser on a virtual screen, with the caller's environment gone ----
if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
  mkdir -p "$work/home" "$work/run"
  chmod 700 "$work/run"
  # The bridge on a port of this run's own; the home and runtime folders are empty, as on a first start.
  port=$((40000 + RANDOM % 20000))
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    env -i PATH=/usr/bin:/bin LD_LIBRARY_PATH= DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" HOME="$2" \
      XDG_RUNTIME_DIR="$3" QUARNELWICK_BRIDGE_PORT="$4" "$1" >"$2/program.log" 2>&1 &
    program=$!
    timeout 120 xdotool search --sync --onlyvisible --class Quarnelwick >/dev/null
    shown=$?
    kill -TERM "$program" 2>/dev/null
    wait "$program"
    exit $shown' check "$bundle/quarnelwick" "$work/home" "$work/run" "$port"
  status=$?
  if [ $status -eq 0 ]; then
    pass "the portable program shows its window"
  else
    tail -n 30 "$work/home/program.log" >&2
    fail "the portable program showed no window under Xvfb (status $status)"
  fi
fi

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "packages: all checks passed"
