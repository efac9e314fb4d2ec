#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless: once as shipped, and once
# more built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen

scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$(nproc)"

# The package, installed and started. It changes the machine, so it runs in CI (or when asked).
if [ "${CI:-}" = true ] || [ "${RAVOLIN_TEST_PACKAGE:-}" = 1 ]; then
    scripts/package-test.sh
fi

scripts/build.sh build-asan -DRAVOLIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
