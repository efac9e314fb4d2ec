#!/usr/bin/env bash
# A long real run, not part of CI: the metronome at 120 BPM with sound for 30 minutes (or $1
# minutes), the tuning tone sounding for 30 s of every minute, and the program's memory and
# CPU printed every minute, so that a leak or a drift shows. Needs a build in build/.
# Usage: scripts/soak.sh [--pipewire] [MINUTES]   (default: a private PulseAudio; --pipewire: a
# private PipeWire, which the program plays to through PipeWire's own API)
set -euo pipefail
cd "$(dirname "$0")/.."
app=build/app/ravolin
[ -x "$app" ] && [ -x build/tests/with-null-sink ] || { echo "build first: scripts/build.sh"; exit 1; }
if [ "${1:-}" != --in-server ]; then
    server=()
    if [ "${1:-}" = --pipewire ]; then
        server=(--pipewire)
        shift
    fi
    exec build/tests/with-null-sink "${server[@]}" "$0" --in-server "$@"
fi
shift
minutes=${1:-30}

dir=$(mktemp -d /tmp/ravolin-soak.XXXXXX)
Xvfb :97 -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=:97
cleanup() { kill ${ravolin:-} "$xvfb" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
sleep 1

"$app" >"$dir/app.log" 2>&1 &
ravolin=$!
sleep 2
find() { for _ in $(seq 50); do xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 | grep . && return; sleep 0.1; done; }
win=$(find Ravolin)
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.2; }
click "$win" 284 32 && xdotool key ctrl+a && xdotool type 120 && xdotool key Return
xdotool key space # start

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$ravolin/stat"; }
printf '%6s %10s %8s\n' minute rss_kb cpu_%
last=$(cpu)
for m in $(seq "$minutes"); do
    click "$win" 596 32 # Tune
    dialog=$(find チューニング || true)
    [ -n "$dialog" ] && click "$dialog" 152 48 # START; the dialog closes itself after 30 s
    sleep 60
    now=$(cpu)
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$ravolin/status")
    printf '%6d %10d %8.2f\n' "$m" "$rss" "$(echo "($now - $last) * 100 / $ticks / 60" | bc -l)"
    last=$now
done
