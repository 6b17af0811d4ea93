#!/usr/bin/env bash
# Writes the Debian packages kavrilon-dcm and kavrilon-relay and the portable program folder (as
# kavrilon-dcm_<version>_<arch>_portable.tar.gz) into <build>/packages, from the build ./run.sh
# makes: RelWithDebInfo, optimised as a release, whose debugging sections the packages strip.
# Usage: scripts/package.sh [--no-build] [build folder]   (default: build; --no-build packs what
# the build folder holds already, as the package test does)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
build_first=1
if [ "${1:-}" = "--no-build" ]; then
  build_first=0
  shift
fi
build=$(realpath -m "${1:-build}")
if [ "$build_first" -eq 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQW_SANITIZE=OFF \
      -DQW_BUILD_TESTS=OFF -DQW_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$build" --target package_inputs
fi
if grep -q '^QW_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "package.sh: $build is a sanitizer build; packages come from the build users get" >&2
  exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
out="$build/packages"
rm -rf "$out"
mkdir -p "$out"
# CPack stages each package under its own folder inside "out" and leaves the .deb files there.
if ! (cd "$build" && cpack -G DEB -B "$out/.cpack" >"$out/cpack.log" 2>&1); then
  tail -n 40 "$out/cpack.log" >&2
  exit 1
fi
mv "$out"/.cpack/*.deb "$out/"
rm -rf "$out/.cpack"
portable="kavrilon-dcm_${version}_${arch}_portable"
tar -C "$build" --owner=0 --group=0 --transform "s|^portable-bundle|$portable|" -czf "$out/$portable.tar.gz" \
  portable-bundle
ls -l "$out"
