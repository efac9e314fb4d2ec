#!/usr/bin/env bash
# Installs the Debian packages that Ravolin needs, and only those that are missing:
#   scripts/install-deps.sh           what the program needs to build and run
#   scripts/install-deps.sh --tests   that, and what the tests, benchmarks and package use
# Runs apt-get as root, or through sudo. Without sudo, run this script as root once.
set -euo pipefail

packages=(
    cmake g++ make pkgconf git
    qt6-base-dev libgl-dev libxcb1-dev
    # libfluidsynth-dev goes with the JACK 2 headers; without them apt swaps the JACK
    # libraries and removes it again.
    libfluidsynth-dev libjack-jackd2-dev libasound2-dev libpulse-dev libpipewire-0.3-dev
    fluid-soundfont-gm fonts-ipafont-gothic
    # Qt's SVG plugins: the window's icon is an SVG.
    libqt6svg6
    # A Wayland desktop without XWayland: Qt's Wayland plugin.
    qt6-wayland
)
test_packages=(
    libgtest-dev googletest
    # Headless tests: a display server, a window manager, keyboard layouts, input and capture.
    xvfb xauth xdotool x11-utils x11-xkb-utils xclip imagemagick openbox
    # A Wayland desktop: weston on its headless backend, with XWayland; its windows are read
    # and driven over the accessibility bus (gdbus), on a session bus of the test's own.
    weston xwayland qt6-wayland at-spi2-core libglib2.0-bin
    # The audio-visual scenarios grab the screen (MIT-SHM) and press keys and buttons (XTest).
    libx11-dev libxext-dev libxtst-dev
    # Private audio servers with a null sink: PulseAudio, and PipeWire with its PulseAudio
    # service (WirePlumber needs a session bus).
    pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber dbus
    # The JACK MIDI output's tests: jackd on its dummy backend, and PipeWire's JACK library.
    jackd2 pipewire-jack
    # The fuzzer: clang with its libFuzzer and sanitizer runtimes.
    clang libclang-rt-14-dev
    # The format check.
    clang-format
    # The package and its desktop files: dpkg-shlibdeps, the validators and lintian.
    dpkg-dev file desktop-file-utils appstream lintian
    # What a screen reader is told: the accessibility bus (at-spi2-core), read with gdbus.
    at-spi2-core libglib2.0-bin
    # Tools of scripts/soak.sh (bc) and scripts/bench.sh (column).
    bc bsdextrautils
    # The peer metronome bench/peer_bench runs side by side with the program, and the Xlib
    # it hears windows mapped with; pw-metadata reads PipeWire's quantum.
    gtick libx11-dev pipewire-bin
)

case "${1:-}" in
    "") ;;
    --tests) packages+=("${test_packages[@]}") ;;
    *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null; then
    sudo=(sudo)
else
    echo "Missing packages and no sudo here: run it as root once (su -c '$0 ${1:-}')," >&2
    echo "or install them yourself: apt-get install ${missing[*]}" >&2
    exit 1
fi
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=240 update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=240 install -y -qq --no-install-recommends \
    "${missing[@]}"
