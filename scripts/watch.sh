#!/usr/bin/env bash
# Sets up the machine, builds the native release configuration of
# corvane-watch (build/watch) and runs it with the given options. Setup and
# build write to standard error, so that standard output carries only what
# corvane-watch prints (bash scripts/watch.sh --json | jq ...).
#
#   watch.sh [OPTIONS]               set up, build and run corvane-watch
#   watch.sh --build-only [OPTIONS]  only set up and build, then print the
#                                    program's path; --build-only may stand
#                                    anywhere among the options
#   watch.sh --help                  print this script's and corvane-watch's
#                                    options, without setting up or building
#
# On Linux corvane-watch reads the default source of the PulseAudio or
# PipeWire server of the session; without one it says so and keeps
# watching.
set -euo pipefail
cd "$(dirname "$0")/.."

# corvane-watch's own help, from its source, so that it can be shown before
# anything is installed or built: the raw string kUsage.
program_usage() {
  awk '
    /^const char kUsage\[\] =$/ { inside = 1; next }
    inside && /^\)";$/ { exit }
    inside { sub(/^    R"\(/, ""); print }
  ' tools/corvane_watch/watch_options.cc
}

usage() {
  cat <<'EOF'
usage: bash scripts/watch.sh [--build-only] [OPTIONS]

Installs what the native build of corvane-watch needs (see scripts/setup.sh;
nothing installed is removed), builds it in build/watch and runs it with
OPTIONS.

  --build-only        only install and build, then print the program's path
                      (build/watch/bin/corvane-watch) and exit; anywhere
                      among the options, which are then not used
  -h, --help          print this text and exit, installing and building
                      nothing

corvane-watch's options:

EOF
  program_usage
}

# What corvane-watch reads as an option's value, which is no option of this
# script's however it is spelled.
takes_value() {
  case $1 in
    --interval | --add | --remove | --start-delay | --end-grace | --ignore) return 0 ;;
  esac
  return 1
}

build_only=false
options=()
skip_value=false
for argument in "$@"; do
  if $skip_value; then
    skip_value=false
    options+=("$argument")
    continue
  fi
  case $argument in
    -h | --help)
      usage
      exit 0
      ;;
    --build-only)
      build_only=true
      continue
      ;;
  esac
  takes_value "$argument" && skip_value=true
  options+=("$argument")
done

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
  if ((${#options[@]} > 0)); then
    printf -v shown ' %q' "${options[@]}"
    echo "watch.sh: built; to run it with those options: $program$shown" >&2
  fi
  echo "$program"
  exit 0
fi
exec "$program" ${options[@]+"${options[@]}"}
