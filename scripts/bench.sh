#!/usr/bin/env bash
# Installs what is missing, builds, runs every benchmark and prints one table of figures,
# also written as JSON to build/bench-results.json. Nothing here asserts on time.
# The black-box benches run the built program under Xvfb with a private PulseAudio (app_bench
# also with a private PipeWire), "loaded"
# meaning two busy loops on each core this script may use (run it under taskset to choose).
# The JACK benches run the program with --midi-out on a private jackd (dummy backend).
# Usage: scripts/bench.sh [--quick]   (--quick: about 15 minutes instead of about 60;
# most of the quick run is 100 beats at 80 BPM, idle and loaded)
# Displays: the first free from :99 up (xvfb-run -a), or from :N up with RAVOLIN_BENCH_DISPLAY=N.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
scripts/build.sh build

# Seconds per tick pass; CPU windows and seconds per window; clicks for the latency bench;
# presses per response figure; launches for the first click after launch; beats at 80 and 210 BPM, and at 30; seconds of tone for gaps;
# seconds per pass of the ball frame rate.
# The side-by-side run with gtick: rounds, seconds per CPU window, intervals heard per tempo.
tick_s=60 cpu_windows=5 cpu_s=15 clicks=200 tries=8 launches=20 beats=100 slow_beats=100 tone_s=60 frame_s=20
peer_rounds=3 peer_s=10 peer_intervals=30
# The JACK MIDI output: rounds beside the embedded path, seconds per CPU window, seconds per xrun
# pass; beats per pass of the ball against the click events at the port.
jack_rounds=3 jack_s=10 xrun_s=60 jack_beats=40
if [ "${1:-}" = "--quick" ]; then
    tick_s=5 cpu_windows=3 cpu_s=3 clicks=30 tries=3 launches=5 beats=100 slow_beats=6 tone_s=10 frame_s=5
    peer_rounds=1 peer_s=5 peer_intervals=12
    jack_rounds=1 jack_s=5 xrun_s=10 jack_beats=12
fi

results=$(mktemp)
trap 'rm -f "$results"' EXIT
# -a: reopening stderr without it would truncate a log file it is redirected to.
run() { "$@" | tee -a /dev/stderr | grep '^RESULT' >>"$results" || true; }

echo "cores: $(nproc)" >&2
run build/bench/engine_bench
run env QT_QPA_PLATFORM=offscreen build/bench/tick_bench "$tick_s"
run build/tests/with-null-sink build/bench/latency_bench "$clicks" ${1:-}
desktop() { run xvfb-run -n "${RAVOLIN_BENCH_DISPLAY:-99}" -a -s "-screen 0 1024x768x24" "$@"; }
desktop build/bench/app_bench "$cpu_windows" "$cpu_s"
desktop build/bench/app_bench "$cpu_windows" "$cpu_s" pipewire
desktop build/bench/response_bench "$tries"
desktop build/bench/response_bench --launches "$launches" 300
desktop build/bench/spread_bench "$beats" "$slow_beats"
desktop build/bench/gap_bench "$tone_s"
desktop build/bench/peer_bench "$peer_rounds" "$peer_s" "$peer_intervals"
desktop build/bench/jack_bench "$jack_rounds" "$jack_s" "$xrun_s"
# The flight panel at the size the audio-visual scenarios grab it.
run xvfb-run -n "${RAVOLIN_BENCH_DISPLAY:-99}" -a -s "-screen 0 1280x1024x24 -noreset" \
    build/bench/jack_av_bench "$jack_beats"
run env QT_QPA_PLATFORM=offscreen build/bench/frame_bench "$frame_s"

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
