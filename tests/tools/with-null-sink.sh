#!/usr/bin/env bash
# Runs a command against a private audio server whose only sink is a null sink named
# ravolin_test, then stops the server. The server listens on a socket in a fresh folder:
# nothing reaches a real sound card or another user's session.
# Usage: with-null-sink.sh [--pipewire] COMMAND...
#   default: PulseAudio; --pipewire: PipeWire with its PulseAudio service and WirePlumber.
# The command gets RAVOLIN_PULSE_PID (the PulseAudio-protocol server's process), on PipeWire
# RAVOLIN_PIPEWIRE_PID (the daemon that runs the graph), and RAVOLIN_SERVER_START, a script that starts that server again after the command killed it
# (the new process id goes to the file RAVOLIN_SERVER_PID_FILE).
set -euo pipefail

server_kind=pulseaudio
if [ "${1:-}" = --pipewire ]; then
    server_kind=pipewire
    shift
fi

if [ "$server_kind" = pipewire ] && [ -z "${RAVOLIN_IN_SESSION_BUS:-}" ]; then
    # WirePlumber needs a session bus of its own.
    export RAVOLIN_IN_SESSION_BUS=1
    exec dbus-run-session -- "$0" --pipewire "$@"
fi

dir=$(mktemp -d /tmp/ravolin-pulse.XXXXXX)
export XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
export RAVOLIN_TEST_SINK=ravolin_test
export RAVOLIN_SERVER_START="$dir/start-server" RAVOLIN_SERVER_PID_FILE="$dir/server.pid"
export RAVOLIN_SERVER_KIND=$server_kind

if [ "$server_kind" = pulseaudio ]; then
    cat >"$RAVOLIN_SERVER_START" <<SCRIPT
#!/bin/sh
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$dir/pulse.log" \\
    -L "module-null-sink sink_name=$RAVOLIN_TEST_SINK rate=48000 channels=2" \\
    -L module-native-protocol-unix </dev/null >/dev/null 2>&1 &
echo \$! >"$RAVOLIN_SERVER_PID_FILE"
for _ in \$(seq 100); do
    pactl info >/dev/null 2>&1 && exit 0
    sleep 0.05
done
echo "PulseAudio did not start:"; cat "$dir/pulse.log"; exit 1
SCRIPT
else
    # PipeWire-pulse owns the null sink it loads: starting it again loads the sink again.
    cat >"$RAVOLIN_SERVER_START" <<SCRIPT
#!/bin/sh
pipewire-pulse </dev/null >>"$dir/pipewire-pulse.log" 2>&1 &
echo \$! >"$RAVOLIN_SERVER_PID_FILE"
for _ in \$(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
done
pactl info >/dev/null 2>&1 || { echo "pipewire-pulse did not start"; cat "$dir/pipewire-pulse.log"; exit 1; }
pactl load-module module-null-sink sink_name=$RAVOLIN_TEST_SINK rate=48000 channels=2 >/dev/null
pactl set-default-sink $RAVOLIN_TEST_SINK
for _ in \$(seq 100); do
    pactl list short sinks | grep -q $RAVOLIN_TEST_SINK && exit 0
    sleep 0.05
done
exit 1
SCRIPT
fi
chmod +x "$RAVOLIN_SERVER_START"


helpers=()
cleanup() {
    [ -f "$RAVOLIN_SERVER_PID_FILE" ] && kill -CONT "$(cat "$RAVOLIN_SERVER_PID_FILE")" 2>/dev/null || true
    [ -f "$RAVOLIN_SERVER_PID_FILE" ] && kill "$(cat "$RAVOLIN_SERVER_PID_FILE")" 2>/dev/null || true
    for pid in "${helpers[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

if [ "$server_kind" = pipewire ]; then
    pipewire </dev/null >"$dir/pipewire.log" 2>&1 &
    helpers+=($!)
    export RAVOLIN_PIPEWIRE_PID=$!
    sleep 0.5
    wireplumber </dev/null >"$dir/wireplumber.log" 2>&1 &
    helpers+=($!)
fi
"$RAVOLIN_SERVER_START"
RAVOLIN_PULSE_PID=$(cat "$RAVOLIN_SERVER_PID_FILE")
export RAVOLIN_PULSE_PID

"$@"
