#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
# Paths under the checkout are hashed relative to it, so a clone elsewhere reuses the ccache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQW_SANITIZE=OFF >/dev/null
cmake --build build
exec build/app/quarnelwick "$@"
