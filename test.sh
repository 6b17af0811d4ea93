#!/usr/bin/env bash
# Installs what is missing (build tools, libraries, test peers and data), builds the sanitizer
# build and runs every test, then the shipped build's tests of codecs, rendering and start-up.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
# Paths under the checkout are hashed relative to it, so a clone elsewhere reuses the ccache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
# Debug info would otherwise put the build folder into every hash and defeat that reuse.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
./scripts/setup.sh
# The bare Debian 12 root the portable program copy is started in: made once, while the build runs
# (its test waits for it under the same lock).
scripts/bookworm-root.sh >/dev/null 2>&1 &
jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQW_SANITIZE=ON >/dev/null
# The npm test peers (dcmjs and its adapters), pinned, into the build tree; the tests that need
# them say why when npm could not install them.
scripts/npm-peers.sh build-test/npm || true
# Ninja does not re-run moc for a source file that appeared since the last build; forgetting the
# moc stamps costs a second and keeps incremental builds right.
find build-test -path '*_autogen/timestamp' -delete
cmake --build build-test -j "$jobs"
# ---- fuzz targets (begin) ----
# A short libFuzzer run of every reader of untrusted bytes, in its own clang build (build-fuzz).
./fuzz/run.sh
# ---- fuzz targets (end) ----
cd build-test
ctest --output-on-failure -j "$jobs" "$@"
# The tests of codecs, rendering and start-up again, in the build users get.
../scripts/test-shipped.sh "$jobs" "$@"
