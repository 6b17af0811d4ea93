#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
# Paths under the checkout are hashed relative to it, so a clone elsewhere reuses the ccache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
# Debug info would otherwise put the build folder into every hash and defeat that reuse.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
./scripts/setup.sh
# Only what the program needs (the program, its portable copy, the relay): the tests and
# benchmarks are ./test.sh's.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQW_SANITIZE=OFF -DQW_BUILD_TESTS=OFF \
  -DQW_BUILD_BENCH=OFF >/dev/null
cmake --build build
# Open links ("kavrilon://open?...") from browsers start this build: registered for this user.
scripts/register-desktop.sh "$PWD/build/app/quarnelwick" || echo "Could not register the kavrilon:// link handler." >&2
exec build/app/quarnelwick "$@"
