#!/usr/bin/env bash
# Sets up the machine, builds the native release configuration of
# corvane-watch (build/watch) and runs it with the given options
# (bash scripts/watch.sh --help lists them). Setup and build write to
# standard error, so that standard output carries only what corvane-watch
# prints (bash scripts/watch.sh --json | jq ...).
#
# On Linux corvane-watch reads the default source of the PulseAudio or
# PipeWire server of the session; without one it says so and keeps
# watching.
set -euo pipefail
cd "$(dirname "$0")/.."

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

exec build/watch/bin/corvane-watch "$@"
