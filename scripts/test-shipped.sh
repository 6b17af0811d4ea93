#!/usr/bin/env bash
# Builds the configuration users get from ./run.sh (RelWithDebInfo, no sanitizers, in the same
# folder, so both share one build) and runs the tests labelled "shipped" in it: codecs, rendering
# and the program's start. The sanitizer build links optional toolkit parts that this one may
# drop, so a green sanitizer run alone does not prove the shipped program works.
# Usage: scripts/test-shipped.sh [jobs] [ctest arguments...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
# Debug info would otherwise put the build folder into every hash and defeat that reuse.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
jobs=${1:-$(nproc)}
shift || true
# ./run.sh leaves the tests out of this folder: they are switched on again here.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQW_SANITIZE=OFF -DQW_BUILD_TESTS=ON \
  -DQW_BUILD_BENCH=ON >/dev/null
find build -path '*_autogen/timestamp' -delete
# Only what the labelled tests need (and the program when it exists); ./run.sh builds the rest.
mapfile -t targets < <(ctest --test-dir build -N -L '^shipped$' | sed -n 's/^ *Test *#[0-9]*: *//p')
if ninja -C build -t targets all 2>/dev/null | grep -q '^quarnelwick:'; then
  targets+=(quarnelwick)
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "No tests labelled shipped." >&2
  exit 1
fi
cmake --build build -j "$jobs" --target "${targets[@]}"
ctest --test-dir build --output-on-failure -j "$jobs" -L '^shipped$' "$@"
