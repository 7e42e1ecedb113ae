#!/usr/bin/env bash
# Measures how soon a meeting is noticed with wake on change: on a private
# PulseAudio server, corvane-watch runs at --interval 60 --wake while
# RECORDERS parecords (default 20) start one after another; for each, the
# time from starting parecord to its "meeting_started" line reaching this
# script, and from stopping it to its "meeting_ended" line. That is
# everything a listening app waits for: the notification, the settle, the
# pass, the queue and the 100 ms delivery tick. Prints each figure, then
# the median and the worst of each kind, in milliseconds.
#
#   scripts/wake-latency.sh [RECORDERS]
#
# Not a test: it checks nothing and measures the build it finds (or makes)
# in build/native-release, or in CORVANE_LATENCY_BUILD when set. Needs what
# scripts/watch.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
recorders=${1:-20}

build=${CORVANE_LATENCY_BUILD:-$root/build/native-release}
watch=$build/bin/corvane-watch
if [ ! -x "$watch" ]; then
  bash scripts/setup.sh native >&2
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target corvane-watch >&2
fi

work=$(mktemp -d /tmp/cw-latency.XXXXXX)
server_dir=$work/server
events=$work/events
pids=()
cleanup() {
  for pid in "${pids[@]+"${pids[@]}"}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  bash scripts/pulse-test-server.sh stop "$server_dir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_RUNTIME_DIR=$work/client-runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset PULSE_SINK PULSE_SOURCE DBUS_SESSION_BUS_ADDRESS DISPLAY
bash scripts/pulse-test-server.sh start "$server_dir" default >/dev/null
export PULSE_SERVER=unix:$server_dir/runtime/pulse/native

now_us() { echo "${EPOCHREALTIME/./}"; }

# Each line corvane-watch prints, behind the moment it arrived here.
"$watch" --json --add pacat=Recorder --interval 60 --wake 2>"$work/watch.log" |
  while IFS= read -r line; do
    printf '%s %s\n' "$(now_us)" "$line"
  done >"$events" &
pids+=($!)

# wait_for_line N: the arrival time of line N of the events, within 10 s.
wait_for_line() {
  local deadline=$(($(now_us) + 10000000)) line
  while :; do
    line=$(sed -n "${1}p" "$events")
    if [ -n "$line" ]; then
      echo "${line%% *}"
      return 0
    fi
    (($(now_us) < deadline)) || return 1
    sleep 0.005
  done
}

deadline=$(($(now_us) + 10000000))
until grep -q "watching every" "$work/watch.log" 2>/dev/null; do
  (($(now_us) < deadline)) || { cat "$work/watch.log" >&2; echo "corvane-watch did not start" >&2; exit 1; }
  sleep 0.05
done
# Past the first pass and the extra one a new subscription brings.
sleep 1

starts=()
ends=()
line=0
for ((i = 1; i <= recorders; i++)); do
  begun=$(now_us)
  parecord --raw --device=corvane_null_source /dev/null 2>/dev/null &
  recorder=$!
  line=$((line + 1))
  arrived=$(wait_for_line "$line") || { echo "no meeting_started for recorder $i" >&2; exit 1; }
  starts+=($(((arrived - begun) / 1000)))
  sleep 0.3
  stopped=$(now_us)
  kill "$recorder"
  wait "$recorder" 2>/dev/null || true
  line=$((line + 1))
  arrived=$(wait_for_line "$line") || { echo "no meeting_ended for recorder $i" >&2; exit 1; }
  ends+=($(((arrived - stopped) / 1000)))
  printf 'recorder %2d: started after %4d ms, ended after %4d ms\n' "$i" "${starts[-1]}" "${ends[-1]}"
  sleep 0.3
done

summary() {  # label, values...
  local label=$1
  shift
  local sorted
  sorted=$(printf '%s\n' "$@" | sort -n)
  local count=$#
  local median
  if ((count % 2 == 1)); then
    median=$(sed -n "$((count / 2 + 1))p" <<<"$sorted")
  else
    local a b
    a=$(sed -n "$((count / 2))p" <<<"$sorted")
    b=$(sed -n "$((count / 2 + 1))p" <<<"$sorted")
    median=$(((a + b) / 2))
  fi
  printf '%s: median %d ms, worst %d ms, over %d recorders\n' "$label" "$median" \
    "$(tail -n 1 <<<"$sorted")" "$count"
}
summary "recorder start to meeting_started" "${starts[@]}"
summary "recorder stop to meeting_ended" "${ends[@]}"
