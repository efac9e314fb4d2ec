#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless: once as shipped, once more
# built with AddressSanitizer and UndefinedBehaviorSanitizer, and (when run as root) the
# end-to-end suite once more as an ordinary user, as a desktop session runs the program.
# Ends with a summary of what the end-to-end scenarios heard and saw.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
export QT_QPA_PLATFORM=offscreen

artifacts=$PWD/build/e2e-artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts"
status=0

scripts/build.sh build -DRAVOLIN_BUILD_TESTS=ON
ctest --test-dir build --output-on-failure -j"$(nproc)" || status=1

# The package, installed and started. It changes the machine, so it runs in CI (or when asked).
if [ "${CI:-}" = true ] || [ "${RAVOLIN_TEST_PACKAGE:-}" = 1 ]; then
    scripts/package-test.sh || status=1
fi

# As an ordinary user with no locale set, as `su - user` gives. The user is made for this run
# and removed after it; the build stays root's, the user only reads and runs it.
if [ "$(id -u)" -eq 0 ]; then
    user=ravolin-e2e-$$
    useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    # Its last processes may still be leaving when the suite ends, and userdel refuses then.
    trap 'for _ in 1 2 3 4 5; do userdel "$user" 2>/dev/null && break; sleep 1; done' EXIT
    user_artifacts=$(mktemp -d /tmp/ravolin-e2e-user.XXXXXX)
    chown "$user" "$user_artifacts"
    echo "End-to-end suite as $user (uid $(id -u "$user")), LANG and LC_ALL unset:"
    # The missing-SoundFont scenario needs root (a mount namespace) and skips itself here.
    if ! runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$user_artifacts" \
        RAVOLIN_E2E_ARTIFACTS="$user_artifacts" \
        xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build/tests/e2e_tests \
        --gtest_filter='EndToEndTest.*:WindowManagerTest.*:Keys/*:*NoDisplayTest.*:StartUpTest.*:Servers/TimingTest.Stall*' >"$artifacts/as-user.log" 2>&1
    then
        status=1
        tail -n 60 "$artifacts/as-user.log"
    fi
    grep -E '^\[ +(PASSED|FAILED|SKIPPED) +\]' "$artifacts/as-user.log" | sed 's/^/  as user: /' || true
    sed 's/^/as user: /' "$user_artifacts/summary.txt" >>"$artifacts/summary.txt" 2>/dev/null || true
    cp -r "$user_artifacts" "$artifacts/as-user"
    rm -rf "$user_artifacts"
else
    echo "Not root: the run as a second, ordinary user is skipped (it needs useradd)."
fi

scripts/build.sh build-asan -DRAVOLIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)" || status=1

echo
echo "End-to-end measurements (recordings and program logs in $artifacts/):"
if [ -s "$artifacts/summary.txt" ]; then
    sed 's/^/  /' "$artifacts/summary.txt"
else
    echo "  none: the end-to-end suite did not run"
fi

# What failed comes last, where a reader of a long or cut log looks first.
if [ "$status" -ne 0 ]; then
    echo
    echo "What failed (whole messages above, logs in build*/Testing/Temporary/LastTest.log):"
    for log in build/Testing/Temporary/LastTest.log "$artifacts/as-user.log" \
        build-asan/Testing/Temporary/LastTest.log; do
        [ -f "$log" ] || continue
        grep -E '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$log" | sed "s|^|  ${log#"$PWD"/}: |" || true
        grep -E -A3 ': Failure$' "$log" | cut -c1-300 | sed 's/^/    /' || true
    done | head -n 40 || true
fi
exit "$status"
