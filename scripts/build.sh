#!/usr/bin/env bash
# Configures and builds into build/ (or $1). Extra arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
[ $# -gt 0 ] && shift
cmake -S . -B "$dir" -DRAVOLIN_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
