#!/usr/bin/env bash
# Runs a command against a private PulseAudio server whose only sink is a null sink named
# ravolin_test, then stops the server. The server listens on a socket in a fresh folder:
# nothing reaches a real sound card or another user's session.
set -euo pipefail

dir=$(mktemp -d /tmp/ravolin-pulse.XXXXXX)
export XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
export RAVOLIN_TEST_SINK=ravolin_test

pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$dir/pulse.log" \
    -L "module-null-sink sink_name=$RAVOLIN_TEST_SINK rate=48000 channels=2" \
    -L module-native-protocol-unix &
server=$!
export RAVOLIN_PULSE_PID=$server
cleanup() {
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
done
pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start:"; cat "$dir/pulse.log"; exit 1; }

"$@"
