#!/usr/bin/env bash
# Installs the Debian packages that Ravolin needs to build, run and test, and only those
# that are missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
    cmake g++ make pkgconf git
    qt6-base-dev libgl-dev
    # libfluidsynth-dev goes with the JACK 2 headers; without them apt swaps the JACK
    # libraries and removes it again.
    libfluidsynth-dev libjack-jackd2-dev libasound2-dev libpulse-dev
    fluid-soundfont-gm fonts-ipafont-gothic
    libgtest-dev googletest
    # Headless tests: a display server, an audio server with a null sink, input and capture.
    xvfb xauth xdotool x11-utils xclip imagemagick pulseaudio pulseaudio-utils
    # The realtime sound tests run against PipeWire with its PulseAudio service too; its
    # policy manager needs a session bus.
    pipewire pipewire-pulse wireplumber dbus
    # The fuzzer: clang with its libFuzzer and sanitizer runtimes.
    clang libclang-rt-14-dev
    # The package and its desktop files: dpkg-shlibdeps and the validators.
    dpkg-dev file desktop-file-utils appstream
)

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
else
    sudo=(sudo)
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
