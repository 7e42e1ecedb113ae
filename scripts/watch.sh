#!/usr/bin/env bash
# Sets up the machine, builds the native release configuration of
# corvane-watch (build/watch) and runs it with the given options
# (bash scripts/watch.sh --help lists them). Setup and build write to
# standard error, so that standard output carries only what corvane-watch
# prints (bash scripts/watch.sh --json | jq ...).
#
#   watch.sh --build-only   only sets up and builds, then prints the
#                           program's path (build/watch/bin/corvane-watch)
#
# On Linux corvane-watch reads the default source of the PulseAudio or
# PipeWire server of the session; without one it says so and keeps
# watching.
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=false
if [[ ${1:-} == --build-only ]]; then
  [[ $# -eq 1 ]] || { echo "$0: --build-only takes no other arguments" >&2; exit 2; }
  build_only=true
fi

# A build of its own, without the tests, so that it needs none of their
# packages.
{
  bash scripts/setup.sh native
  log=build/watch-configure.log
  mkdir -p build
  cmake -S . -B build/watch -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF >"$log" 2>&1 ||
    { cat "$log"; exit 1; }
  cmake --build build/watch -j "$(nproc)" --target corvane-watch
} >&2

program=$PWD/build/watch/bin/corvane-watch
if $build_only; then
  echo "$program"
  exit 0
fi
exec "$program" "$@"
