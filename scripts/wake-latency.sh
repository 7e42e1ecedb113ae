#!/usr/bin/env bash
# Measures how soon a meeting is noticed with wake on change: on a private
# audio server, corvane-watch runs at --interval 60 --wake while
# RECORDERS parecords (default 20) start one after another; for each, the
# time from starting parecord to its "meeting_started" line reaching this
# script, and from stopping it to its "meeting_ended" line. That is
# everything a listening app waits for: the notification, the pass, the
# hand-off to the platform thread and the event channel (corvane-watch
# prints each event as the Linux engine's stand-in receives it). Prints
# each figure, then the median and the worst of each kind, in
# milliseconds.
#
#   scripts/wake-latency.sh [RECORDERS]
#   scripts/wake-latency.sh --server-restart [ROUNDS]
#   scripts/wake-latency.sh --idle [SECONDS]
#   scripts/wake-latency.sh --storm [SECONDS]
#   scripts/wake-latency.sh --switch [SWITCHES]
#
# With --server-restart, corvane-watch runs at --interval 3600 --wake while
# the server goes away for 2 to 4 s and comes back ROUNDS times (default
# 10).
# Each time, a parecord starts as soon as the server answers pactl again,
# and the figure is the time from that answer to its "meeting_started"
# line: the first pass that reaches the server and finds the recorder
# comes only once the change subscription has taken hold again by itself
# (the next pass by the interval is an hour away). It includes what the
# first mode measures for a recorder's start.
#
# With --idle, nothing records: corvane-watch runs at --interval 60 --wake
# for SECONDS (default 60) after its first second, and the figures are the
# CPU time it used in them (user and system, all its threads) and its peak
# resident memory.
#
# With --storm, a meeting runs (a parecord named in the table records)
# while corvane-watch runs at --interval 60 --wake, and pactl sets the
# default source's volume 50 times a second for SECONDS (default 5), as a
# WebRTC client's automatic gain control does all call long. corvane-watch
# reaches the server through a relay (pulse_test_proxy, built beside it)
# that names each client that connects, and the figures are, from the
# storm's first change to half a second after its last: the CPU time of all
# corvane-watch's threads, the passes (the probe's new connections: each
# pass opens one of its own, named "Corvane"; the change subscription's is
# "Corvane changes", and corvane-watch's own look at the service, once a
# minute here, falls outside the storm), and whether the meeting ended.
#
# With --switch, a meeting runs (a parecord that names no device, and so
# follows the default source) while corvane-watch runs at --interval 3600
# --wake, and the default source switches between two sources SWITCHES
# times (default 100), 0.55 to 0.75 s apart: long enough for the monitor's
# settle to narrow again, so that the pass each new default wakes runs at
# once, while the server moves the stream. The figure is how many times the
# meeting ended and started again meanwhile (it should never).
#
# The server is scripts/pulse-test-server.sh's: PulseAudio's daemon where it
# is installed, else PipeWire (pipewire, wireplumber and pipewire-pulse, as
# a desktop runs them); CORVANE_AUDIO_SERVER=pulseaudio or pipewire asks for
# one, so that both can be measured on a machine that has both.
#
# Not a test: it checks nothing and measures the build it finds (or makes)
# in build/native-release, or in CORVANE_LATENCY_BUILD when set. Needs what
# scripts/watch.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=recorders
if [ "${1:-}" = --server-restart ]; then
  mode=server-restart
  shift
elif [ "${1:-}" = --idle ]; then
  mode=idle
  shift
elif [ "${1:-}" = --storm ]; then
  mode=storm
  shift
elif [ "${1:-}" = --switch ]; then
  mode=switch
  shift
fi
recorders=${1:-20}
rounds=${1:-10}
idle_seconds=${1:-60}
storm_seconds=${1:-5}
switches=${1:-100}
flavour=default
[ "$mode" = switch ] && flavour=other-default

build=${CORVANE_LATENCY_BUILD:-$root/build/native-release}
watch=$build/bin/corvane-watch
proxy=$build/bin/pulse_test_proxy
if [ ! -x "$watch" ] || { [ "$mode" = storm ] && [ ! -x "$proxy" ]; }; then
  bash scripts/setup.sh native >&2
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target corvane-watch pulse_test_proxy >&2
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
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_RUNTIME_DIR=$work/client-runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset PULSE_SINK PULSE_SOURCE DBUS_SESSION_BUS_ADDRESS DISPLAY
export PULSE_SERVER=unix:$server_dir/runtime/pulse/native

now_us() { echo "${EPOCHREALTIME/./}"; }

# The server runs in the foreground of a child of this script, so that it
# can be stopped and started again at once; the time it first answers pactl
# goes to server_back.
server_pid=
start_server() {
  setsid bash scripts/pulse-test-server.sh run "$server_dir" "$flavour" </dev/null >/dev/null 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  local deadline=$(($(now_us) + 10000000))
  until timeout 2 pactl info >/dev/null 2>&1; do
    (($(now_us) < deadline)) || { echo "the server did not answer within 10 s" >&2; exit 1; }
    sleep 0.002
  done
  server_back=$(now_us)
}
stop_server() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
}
start_server

if [ "$mode" = server-restart ] || [ "$mode" = switch ]; then
  interval=3600
else
  interval=60
fi
server_socket=${PULSE_SERVER#unix:}
if [ "$mode" = storm ]; then
  "$proxy" "$work/proxy" "$server_socket" 0 >"$work/clients" 2>"$work/proxy.log" &
  pids+=($!)
  deadline=$(($(now_us) + 10000000))
  until grep -qx ready "$work/clients" 2>/dev/null; do
    (($(now_us) < deadline)) || { cat "$work/proxy.log" >&2; echo "the proxy did not start" >&2; exit 1; }
    sleep 0.01
  done
fi
watch_server=$PULSE_SERVER
[ "$mode" = storm ] && watch_server=unix:$work/proxy
# Each line corvane-watch prints, behind the moment it arrived here. The
# stamping runs in a process substitution, so that $! is corvane-watch
# itself: waiting for a pipeline's last process waits for the whole
# pipeline, which would hold the exit until corvane-watch printed again.
PULSE_SERVER=$watch_server "$watch" --json --add pacat=Recorder --interval "$interval" --wake 2>"$work/watch.log" \
  > >(while IFS= read -r line; do
    printf '%s %s\n' "$(now_us)" "$line"
  done >"$events") &
watch_pid=$!
pids+=("$watch_pid")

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
  printf '%s: median %d ms, worst %d ms, over %d %s\n' "$label" "$median" \
    "$(tail -n 1 <<<"$sorted")" "$count" "$unit"
}

# CPU time of corvane-watch's threads so far, in microseconds: the
# scheduler's own count (schedstat), finer than the clock ticks of stat.
# Its threads live as long as it watches.
cpu_us() {
  local total=0 ns rest task
  for task in /proc/"$watch_pid"/task/*; do
    read -r ns rest <"$task/schedstat"
    total=$((total + ns / 1000))
  done
  echo "$total"
}

if [ "$mode" = idle ]; then
  before=$(cpu_us)
  sleep "$idle_seconds"
  after=$(cpu_us)
  kb() { sed -n "s/^$1:[[:space:]]*\\([0-9]*\\) kB/\\1/p" "/proc/$watch_pid/status"; }
  peak_kb=$(kb VmHWM)
  printf 'idle at --interval 60 --wake: %d.%d ms of CPU in %d s; peak resident memory %d kB, of which %d kB private (RssAnon) and %d kB of mapped files (RssFile) now\n' \
    $(((after - before) / 1000)) $(((after - before) % 1000 / 100)) "$idle_seconds" \
    "$peak_kb" "$(kb RssAnon)" "$(kb RssFile)"
  exit 0
fi

if [ "$mode" = storm ]; then
  parecord --raw --device=corvane_null_source /dev/null 2>/dev/null &
  pids+=($!)
  wait_for_line 1 >/dev/null || { echo "no meeting_started for the recorder" >&2; exit 1; }
  sleep 1
  probe_connections() { grep -c ' Corvane$' "$work/clients" || true; }
  connections_before=$(probe_connections)
  subscriptions_before=$(grep -c ' Corvane changes$' "$work/clients" || true)
  before=$(cpu_us)
  begun=$(now_us)
  changes=0
  total=$((storm_seconds * 50))
  for ((i = 0; i < total; i++)); do
    # On a schedule of its own, 20 ms apart, whatever each pactl takes.
    due=$((begun + i * 20000))
    wait_us=$((due - $(now_us)))
    ((wait_us <= 0)) || sleep "$(printf '0.%06d' "$wait_us")"
    pactl --server="unix:$server_socket" set-source-volume corvane_null_source "$((30 + i % 60))%" &&
      changes=$((changes + 1))
  done
  storm_us=$(($(now_us) - begun))
  sleep 0.5
  after=$(cpu_us)
  passes=$(($(probe_connections) - connections_before))
  subscriptions=$(($(grep -c ' Corvane changes$' "$work/clients" || true) - subscriptions_before))
  ended=no
  [ -z "$(sed -n 2p "$events")" ] || ended=yes
  printf 'storm: %d volume changes in %d.%02d s, corvane-watch --interval 60 --wake: %d.%d ms of CPU, %d passes (%d new subscription connections), meeting ended: %s\n' \
    "$changes" $((storm_us / 1000000)) $((storm_us % 1000000 / 10000)) \
    $(((after - before) / 1000)) $(((after - before) % 1000 / 100)) \
    "$passes" "$subscriptions" "$ended"
  exit 0
fi

if [ "$mode" = switch ]; then
  parecord --raw /dev/null 2>/dev/null &
  pids+=($!)
  wait_for_line 1 >/dev/null || { echo "no meeting_started for the recorder" >&2; exit 1; }
  for ((i = 0; i < switches; i++)); do
    source=corvane_null_source
    ((i % 2 == 0)) || source=corvane_other_source
    pactl set-default-source "$source"
    sleep "0.$((55 + RANDOM % 21))"
  done
  sleep 1
  ended=$(grep -c '"meeting_ended"' "$events" || true)
  started=$(grep -c '"meeting_started"' "$events" || true)
  printf 'switch: %d new default sources under a running meeting: it ended %d times and started again %d times\n' \
    "$switches" "$ended" "$((started - 1))"
  exit 0
fi

if [ "$mode" = server-restart ]; then
  unit=restarts
  returns=()
  line=0
  for ((i = 1; i <= rounds; i++)); do
    stop_server
    # Away 2 to 4 s, so that the server comes back at every point of the
    # subscription's one-second pause between attempts.
    sleep "$((2 + RANDOM % 2)).$(printf '%03d' $((RANDOM % 1000)))"
    start_server
    parecord --raw --device=corvane_null_source /dev/null 2>/dev/null &
    recorder=$!
    line=$((line + 1))
    arrived=$(wait_for_line "$line") || { echo "no meeting_started after restart $i" >&2; exit 1; }
    returns+=($(((arrived - server_back) / 1000)))
    kill "$recorder"
    wait "$recorder" 2>/dev/null || true
    line=$((line + 1))
    wait_for_line "$line" >/dev/null || { echo "no meeting_ended after restart $i" >&2; exit 1; }
    printf 'restart %2d: meeting_started %4d ms after the server answered again\n' "$i" "${returns[-1]}"
  done
  summary "server's return to meeting_started" "${returns[@]}"
  exit 0
fi

unit=recorders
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

summary "recorder start to meeting_started" "${starts[@]}"
summary "recorder stop to meeting_ended" "${ends[@]}"
