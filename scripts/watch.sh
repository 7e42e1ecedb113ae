#!/usr/bin/env bash
# Sets up the machine, builds the native release configuration
# (build/native-release) and runs corvane-watch with the given options
# (bash scripts/watch.sh --help lists them). Setup and build write to
# standard error, so that standard output carries only what corvane-watch
# prints (bash scripts/watch.sh --json | jq ...).
#
# On Linux corvane-watch reads the default source of the PulseAudio or
# PipeWire server of the session; without one it says so and keeps
# watching.
set -euo pipefail
cd "$(dirname "$0")/.."

{
  bash scripts/setup.sh
  log=build/native-release-configure.log
  mkdir -p build
  cmake -S . -B build/native-release -G Ninja -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1 ||
    { cat "$log"; exit 1; }
  cmake --build build/native-release -j "$(nproc)" --target corvane-watch
} >&2

exec build/native-release/bin/corvane-watch "$@"
