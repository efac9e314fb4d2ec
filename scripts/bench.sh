#!/usr/bin/env bash
# Installs what is missing, builds, runs every benchmark and prints one table of figures,
# also written as JSON to build/bench-results.json. Nothing here asserts on time.
# Usage: scripts/bench.sh [--quick]   (--quick: 10 s passes instead of 60 s and 30 s)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build

tick_s=60 cpu_s=30 clicks=200
if [ "${1:-}" = "--quick" ]; then tick_s=10 cpu_s=10 clicks=60; fi

results=$(mktemp)
trap 'rm -f "$results"' EXIT
run() { "$@" | tee /dev/stderr | grep '^RESULT' >>"$results" || true; }

echo "cores: $(nproc)" >&2
run build/bench/engine_bench
run env QT_QPA_PLATFORM=offscreen build/bench/tick_bench "$tick_s"
run tests/tools/with-null-sink.sh build/bench/latency_bench "$clicks" ${1:-}
run xvfb-run -a -s "-screen 0 1024x768x24" build/bench/app_bench "$cpu_s"

echo
printf 'Ravolin benchmarks on %s cores\n\n' "$(nproc)"
{
    printf 'figure\tvalue\tunit\thow measured\n'
    cut -f2- "$results"
} | column -t -s $'\t'

json=build/bench-results.json
{
    printf '{\n  "cores": %s,\n  "results": [\n' "$(nproc)"
    awk -F'\t' '{
        gsub(/"/, "\\\"", $5);
        printf "%s    {\"figure\": \"%s\", \"value\": %s, \"unit\": \"%s\", \"how\": \"%s\"}",
            (NR > 1 ? ",\n" : ""), $2, $3, $4, $5
    }' "$results"
    printf '\n  ]\n}\n'
} >"$json"
echo
echo "written to $json"
