#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine (run as root,
# or with sudo available). Packages already present are not fetched again,
# and nothing installed is ever removed: a package that would take another
# away (PulseAudio's daemon on a desktop whose sound is PipeWire's, say)
# stops setup with a message that names both, before anything changes.
#   setup.sh          everything the tests of both builds need (PipeWire's
#                     daemons too, beside PulseAudio's, for the suites
#                     that run on both servers)
#   setup.sh native   only the native build of corvane-watch, and parecord
#                     to try it with
# Both install GLib and GTK 3's headers: the stand-in for Flutter's Linux
# embedding (host/linux) is part of every native build.
set -euo pipefail

installed() {  # package
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

packages=(
  build-essential cmake ninja-build pkg-config
  pulseaudio-utils libpulse-dev
  libglib2.0-dev libgtk-3-dev
)
# A server that speaks PulseAudio's protocol comes from one of two Debian
# packages: pulseaudio, or pipewire-pulse, PipeWire's, which Debian 12's
# desktops run and whose pipewire-audio conflicts with pulseaudio. Where
# either is installed (running or not), tools and tests use it; only where
# neither is does setup add PulseAudio's daemon.
if ! installed pulseaudio && ! installed pipewire-pulse; then
  packages+=(pulseaudio)
fi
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
  # The Dart check needs npm, which a Node.js from elsewhere (NodeSource's
  # nodejs package, whose npm is its own and conflicts with Debian's) may
  # already bring: the command counts here, not the package.
  command -v npm >/dev/null || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root() { "$@"; }
elif command -v sudo >/dev/null; then
  as_root() { sudo "$@"; }
else
  echo "setup.sh: these packages are missing: ${missing[*]}" >&2
  echo "setup.sh: there is no sudo here; install them as root, then run this again:" >&2
  echo "  apt-get update && apt-get install -y --no-remove ${missing[*]}" >&2
  exit 1
fi

# sudo passes no environment on.
apt_get() { as_root env DEBIAN_FRONTEND=noninteractive apt-get -q "$@"; }

apt_get update
# Told package by package, so that the message names the one to blame;
# --no-remove below would stop such an install anyway, less clearly. A plan
# that apt cannot make shows no removals here, and the install says why.
removals() {  # packages...
  { apt_get install -s "$@" 2>/dev/null || true; } | awk '$1 == "Remv" { print $2 }' | xargs
}
all_removed=$(removals "${missing[@]}")
if [ -n "$all_removed" ]; then
  echo "setup.sh: installing these would remove installed packages, and setup removes none:" >&2
  named=false
  for p in "${missing[@]}"; do
    removed=$(removals "$p")
    [ -z "$removed" ] || { echo "  $p would remove: $removed" >&2; named=true; }
  done
  $named || echo "  ${missing[*]}, together, would remove: $all_removed" >&2
  echo "setup.sh: nothing was installed or removed" >&2
  exit 1
fi
apt_get install -y --no-remove "${missing[@]}"
