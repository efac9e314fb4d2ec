#!/usr/bin/env bash
# Fails when a C++ source differs from what clang-format (with the repository's
# .clang-format) makes of it, and prints the first differences. Fix with:
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}" 2>&1 | head -n 40
exit "${PIPESTATUS[0]}"
