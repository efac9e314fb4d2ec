#!/usr/bin/env bash
# Installs what the program needs, builds the program alone (no tests or benchmarks, so a
# first start on a fresh clone is quick), and starts the metronome.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DRAVOLIN_WERROR=ON -DRAVOLIN_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target ravolin
exec build/app/ravolin "$@"
