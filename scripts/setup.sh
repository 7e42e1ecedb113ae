#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine (run as root,
# or with sudo available). Packages already present are not fetched again.
#   setup.sh          everything the tests of both builds need (PipeWire's
#                     daemons too, beside PulseAudio's, for the suites
#                     that run on both servers)
#   setup.sh native   only the native build of corvane-watch, and a
#                     PulseAudio server and parecord to try it with
# Both install GLib and GTK 3's headers: the stand-in for Flutter's Linux
# embedding (host/linux) is part of every native build.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  pulseaudio pulseaudio-utils libpulse-dev
  libglib2.0-dev libgtk-3-dev
)
if [ "${1:-}" != native ]; then
  packages+=(
    git
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
    wine wine64
    clang libclang-rt-14-dev
    valgrind
    pipewire pipewire-pulse wireplumber dbus
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q "${missing[@]}"
fi
