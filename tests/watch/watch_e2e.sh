#!/usr/bin/env bash
# corvane-watch end to end: the plugin, its monitor and the PulseAudio probe
# against a private audio server (scripts/pulse-test-server.sh, null source
# as the default source; PulseAudio or PipeWire, as CORVANE_AUDIO_SERVER
# asks the script), with parecord (whose program is pacat)
# recording from it, also from a PID namespace of its own, and copies of
# that program named like calling apps and browsers, recording and playing.
#
#   watch_e2e.sh CASE WATCH_PROGRAM SERVER_SCRIPT [PROXY_PROGRAM [STREAM_PROGRAM]]
#
# PROXY_PROGRAM (tests/pulse/proxy_tool) relays to the server and holds
# requests on cue, for the case of a server that answers late.
# STREAM_PROGRAM (tests/pulse/stream_tool) plays a stream that it corks and
# uncorks on cue, for a paused player.
#
# Exits 0 when the case passes, 1 when it fails, and 77 (skip) only when no
# audio server can start here at all (on CI, with CI set, that fails
# too) or a case needs what the machine does not permit. Every wait has a
# deadline, and every process started here (server, proxy, parecord and its
# copies, the stream program, corvane-watch) is ended and reaped on every
# way out.
set -uo pipefail

[[ $# -ge 3 && $# -le 5 ]] ||
  { echo "usage: $0 CASE WATCH_PROGRAM SERVER_SCRIPT [PROXY_PROGRAM [STREAM_PROGRAM]]" >&2; exit 2; }
test_case=$1
watch=$2
server_script=$3
proxy_program=${4:-}
stream_program=${5:-}

# Short, for the server's unix socket path.
work=$(mktemp -d /tmp/cw-e2e.XXXXXX) || exit 1
server_dir=$work/server
out=$work/out
err=$work/err
children=()

# Clients reach only the private server and read no user configuration.
export PULSE_SERVER=unix:$server_dir/runtime/pulse/native
export HOME=$work/home XDG_RUNTIME_DIR=$work/client-runtime
unset PULSE_SINK PULSE_SOURCE DBUS_SESSION_BUS_ADDRESS DISPLAY
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

now_us() { echo "${EPOCHREALTIME/./}"; }

running() { kill -0 "$1" 2>/dev/null; }
exited() { ! running "$1"; }

# wait_until SECONDS COMMAND...: succeeds as soon as COMMAND does, fails at
# the deadline.
wait_until() {
  local deadline=$(($(now_us) + $1 * 1000000))
  shift
  until "$@"; do
    (($(now_us) < deadline)) || return 1
    sleep 0.05
  done
}

# stop PID: SIGTERM, then SIGKILL after 5 s; reaps it either way.
stop() {
  local pid=$1
  if running "$pid"; then
    kill -TERM "$pid" 2>/dev/null
    wait_until 5 exited "$pid" || kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
}

cleanup() {
  local pid
  for pid in "${children[@]+"${children[@]}"}"; do
    stop "$pid"
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'fail "interrupted"' INT TERM HUP

show() {
  local file
  for file in "$out" "$err" "$server_dir/pulseaudio.log" "$server_dir/pipewire.log"; do
    [[ -s $file ]] || continue
    echo "---- ${file#"$work"/} (last 30 lines)" >&2
    tail -n 30 "$file" >&2
  done
}

fail() {
  echo "FAIL ($test_case): $*" >&2
  show
  exit 1
}

skip() {
  echo "SKIP ($test_case): $*"
  exit 77
}

# For want of a server: ctest counts a skip as a pass, so on CI (CI set, and
# not "0" or "false") the case fails instead.
skip_without_server() {
  if [[ -n ${CI:-} && $CI != 0 && $CI != false ]]; then
    fail "CI is set, so an audio server must start: $*"
  fi
  skip "$@"
}

stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z'
line_count() { [[ -f $1 ]] && wc -l <"$1" || echo 0; }
has_lines() { (($(line_count "$1") >= $2)); }
has_text() { grep -qF -- "$2" "$1" 2>/dev/null; }
source_outputs() { timeout 5 pactl list short source-outputs 2>/dev/null | wc -l; }
source_outputs_are() { [[ $(source_outputs) -eq $1 ]]; }

server_answers() { timeout 2 pactl info >/dev/null 2>&1; }
answers_or_exited() { server_answers || exited "$1"; }

# start_server [FLAVOUR]: the private server (pulse-test-server.sh's
# flavours; default "default"), once it answers; its pid in server_pid.
start_server() {
  local flavour=${1:-default}
  if ! command -v pulseaudio >/dev/null && ! command -v pipewire-pulse >/dev/null; then
    skip_without_server "no pulseaudio or pipewire-pulse here (Debian packages pulseaudio or pipewire-pulse, and pulseaudio-utils)"
  fi
  if ! command -v pactl >/dev/null || ! command -v parecord >/dev/null; then
    skip_without_server "no pactl or parecord here (Debian package pulseaudio-utils)"
  fi
  bash "$server_script" run "$server_dir" "$flavour" &
  server_pid=$!
  children+=("$server_pid")
  if ! wait_until 15 answers_or_exited "$server_pid"; then
    show
    skip_without_server "the audio server did not answer within 15 s"
  fi
  if ! running "$server_pid"; then
    show
    skip_without_server "the audio server cannot run here"
  fi
}

# start_recorder [SOURCE]: a parecord on SOURCE (default: the null source);
# its pid in recorder_pid.
start_recorder() {
  parecord --raw --device="${1:-corvane_null_source}" >/dev/null 2>>"$work/parecord.log" &
  recorder_pid=$!
  children+=("$recorder_pid")
}

# What start_watch runs corvane-watch through (the camera case's namespace);
# nothing by default.
watch_runner=()

# start_watch ARGS...: corvane-watch in the background, once it is watching.
start_watch() {
  # A shell script starts background commands with SIGINT ignored, which
  # corvane-watch keeps; the signal case needs it back.
  # The files are emptied here, before it starts: a redirection of the
  # background command itself empties them only once that command runs,
  # which on a loaded machine can come after the checks below have read the
  # last run's banner.
  : >"$out"
  : >"$err"
  env --default-signal=INT ${watch_runner[@]+"${watch_runner[@]}"} "$watch" "$@" >>"$out" 2>>"$err" &
  watch_pid=$!
  children+=("$watch_pid")
  wait_until 10 has_text "$err" "watching every" ||
    fail "corvane-watch did not start watching within 10 s"
}

# stop_watch SIGNAL: the status of corvane-watch after SIGNAL, which it must
# answer within 5 s.
stop_watch() {
  kill "-$1" "$watch_pid"
  wait_until 5 exited "$watch_pid" ||
    fail "corvane-watch still runs 5 s after SIG$1"
  wait "$watch_pid"
}

started_line='{"type":"meeting_started","appBundleId":"pacat","appDisplayName":"Recorder","timestamp":'
ended_line='{"type":"meeting_ended","appBundleId":"pacat","appDisplayName":"Recorder","timestamp":'

# expect_event N PREFIX: line N of the output is PREFIX, a whole number of
# seconds between the start of the case and now, and "}".
expect_event() {
  local line
  line=$(sed -n "${1}p" "$out")
  [[ $line == "$2"* ]] || fail "line $1 is not \"$2...\": $line"
  local rest=${line#"$2"}
  [[ $rest =~ ^([0-9]+)\}$ ]] || fail "line $1 has no whole-second timestamp: $line"
  local stamp=${BASH_REMATCH[1]}
  ((stamp >= case_start && stamp <= $(date +%s))) ||
    fail "timestamp $stamp of line $1 is not between $case_start and now"
}

# Long enough for two passes at --interval 1, so that an event that a pass
# should not give would have shown. In the background, so that a signal to
# this script is handled at once.
two_passes() {
  sleep 2.5 &
  wait $!
}

# The call cases, one row each, fields separated by "|":
#   NAME | FORMAT | OPTIONS | ACTORS | EVENTS | STEPS
# FORMAT: json (--json) or text. ACTORS, space separated, each
# PROGRAM:ROLE[:sandboxed], started in this order: ROLE rec is a copy of
# parecord's program named PROGRAM recording from the null source, play the
# same playing to the null sink, paused the stream program named PROGRAM
# playing corked; sandboxed runs it in a PID namespace of its own, as Flatpak
# does. EVENTS: what comes once every actor is in place, ";" separated, each
# TYPE,APP_BUNDLE_ID,APP_DISPLAY_NAME,DETECTED_BY (TYPE started or ended,
# DETECTED_BY empty when the event has no such key). STEPS: ";" separated,
# each "ACTION INDEX>EVENT": the actor at INDEX (from 0) stops, pauses or
# resumes, and EVENT comes.
two_way_started='started,signal-desktop,signal-desktop,twoWayAudio'
two_way_ended='ended,signal-desktop,signal-desktop,twoWayAudio'
calls_table=(
  "two_way_until_the_recorder_stops|json|--calls|signal-desktop:rec signal-desktop:play|$two_way_started|stop 0>$two_way_ended"
  "two_way_until_the_player_stops|text|--calls|signal-desktop:rec signal-desktop:play|$two_way_started|stop 1>$two_way_ended"
  "sandboxed_two_way|json|--calls|signal-desktop:rec:sandboxed signal-desktop:play:sandboxed|$two_way_started|stop 1>$two_way_ended"
  "recording_alone|json|--calls|signal-desktop:rec||"
  "playing_alone|json|--calls|signal-desktop:play||"
  "another_program_plays|json|--calls|signal-desktop:rec element-desktop:play||"
  "paused_player|text|--calls|signal-desktop:rec signal-desktop:paused||resume 1>$two_way_started;pause 1>$two_way_ended"
  "browser_records_alone_under_calls|json|--calls|chromium:rec||"
  "browser_records_alone_without_calls|text||chromium:rec|started,chromium,Google Meet,|stop 0>ended,chromium,Google Meet,"
  "browser_records_and_plays|json|--calls|chromium:rec chromium:play|started,chromium,Google Meet,|stop 1>ended,chromium,Google Meet,"
  "table_app_under_calls|json|--calls|zoom:rec|started,zoom,Zoom,|stop 0>ended,zoom,Zoom,"
  "ignored|json|--calls --ignore signal-desktop --ignore zoom|signal-desktop:rec signal-desktop:play zoom:rec||"
  "ignored_without_calls|json|--ignore zoom|zoom:rec||"
  "calls_off|json||signal-desktop:rec signal-desktop:play zoom:rec|started,zoom,Zoom,|stop 2>ended,zoom,Zoom,"
  "the_host|json|--calls|corvane-watch:rec corvane-watch:play||"
)

# A table app that starts recording once a row's actors are in place. The
# pass that sees it sees them too and reports in the order of the
# recordings, so whatever they bring comes before its line: "nothing" needs
# no waiting out of passes.
sentinel=slack
# The display names of the table apps that the rows use.
declare -A table_names=([zoom]=Zoom [chromium]="Google Meet" [slack]="Slack Huddle")

sink_inputs() { timeout 5 pactl list short sink-inputs 2>/dev/null | wc -l; }
streams_are() { [[ $(source_outputs) -eq $1 && $(sink_inputs) -eq $2 ]]; }

# named_copy FOLDER PROGRAM NAME: PROGRAM copied as FOLDER/NAME, once, in
# named_copy_path; a program's own /proc/self/exe, and so its libpulse's
# application.process.binary, names the file itself, where a symlink would
# name the target.
named_copy() {
  named_copy_path=$work/$1/$3
  [[ -x $named_copy_path ]] && return
  mkdir -p "$work/$1"
  cp "$2" "$named_copy_path" || fail "cannot copy $2 as $named_copy_path"
}

# start_actor PROGRAM ROLE SANDBOXED: its pid in actor_pid.
start_actor() {
  local program=$1 role=$2 sandboxed=$3 sandbox=()
  [[ -n $sandboxed ]] && sandbox=(unshare --pid --fork --kill-child --mount-proc)
  case $role in
    rec | play)
      named_copy pacat "$(readlink -f "$(command -v parecord)")" "$program"
      local mode=--record device=corvane_null_source file=/dev/null
      [[ $role == play ]] && mode=--playback device=corvane_null_sink file=/dev/zero
      "${sandbox[@]}" "$named_copy_path" "$mode" --raw --device="$device" --format=u8 \
        --rate=8000 --channels=1 "$file" >/dev/null 2>>"$work/actors.log" &
      actor_pid=$!
      ;;
    paused)
      [[ -x $stream_program ]] || fail "no stream program: $stream_program"
      named_copy stream "$stream_program" "$program"
      "${sandbox[@]}" "$named_copy_path" play corvane_null_sink --corked \
        >"$work/stream-$program.out" 2>>"$work/actors.log" &
      actor_pid=$!
      ;;
    *) fail "unknown role $role" ;;
  esac
  children+=("$actor_pid")
}

# stop_actor PID SANDBOXED
stop_actor() {
  # unshare ignores SIGTERM while its child runs; its end ends the child.
  if [[ -n $2 ]]; then
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
  else
    stop "$1"
  fi
}

# call_line_is FORMAT EVENT LINE: whether LINE is what corvane-watch prints
# for EVENT, with a whole-second time between the start of the case and now.
call_line_is() {
  local type bundle_id display_name detected_by
  IFS=, read -r type bundle_id display_name detected_by <<<"$2"
  local line=$3 head tail
  if [[ $1 == json ]]; then
    head="{\"type\":\"meeting_$type\",\"appBundleId\":\"$bundle_id\",\"appDisplayName\":\"$display_name\",\"timestamp\":"
    tail="}"
    [[ -n $detected_by ]] && tail=",\"detectedBy\":\"$detected_by\"}"
    [[ $line == "$head"*"$tail" ]] || return 1
    local stamp=${line#"$head"}
    stamp=${stamp%"$tail"}
    [[ $stamp =~ ^[0-9]+$ ]] && ((stamp >= case_start && stamp <= $(date +%s)))
  else
    tail=" $type $display_name ($bundle_id)"
    [[ -n $detected_by ]] && tail+=" $detected_by"
    [[ $line == *"$tail" ]] &&
      [[ ${line%"$tail"} =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$ ]]
  fi
}

# expect_call_line ROW N FORMAT EVENT
expect_call_line() {
  local line
  line=$(sed -n "${2}p" "$out")
  call_line_is "$3" "$4" "$line" || fail "$1: line $2 is not the $4 event: $line"
}

# What --sessions --json prints for the given objects: one array, an object
# a line.
json_array() {
  if (($# == 0)); then
    printf '[]'
    return
  fi
  local text="[" separator=$'\n  '
  for object in "$@"; do
    text+="$separator$object"
    separator=$',\n  '
  done
  printf '%s\n]' "$text"
}

# What --sessions says on standard error when no server answers: the one
# line, then where to get a server, by the script's path from anywhere.
unreachable_said() {  # file
  [[ $(sed -n 1p "$1") == "corvane-watch: cannot reach the audio service" ]] &&
    [[ $(sed -n 2p "$1") == "corvane-watch: no PulseAudio or PipeWire server answers;"*"\`bash $server_script start DIR\`"*PULSE_SERVER* ]] &&
    (($(line_count "$1") == 2))
}

# The same when a server listens at SOCKET but does not answer.
silent_said() {  # file socket
  [[ $(sed -n 1p "$1") == "corvane-watch: cannot reach the audio service" ]] &&
    [[ $(sed -n 2p "$1") == "corvane-watch: a PulseAudio or PipeWire server listens at $2 but does not answer in time"* ]] &&
    (($(line_count "$1") == 2))
}

# expect_sessions ROW FORMAT OPTIONS ACTOR_PIDS ACTORS...: corvane-watch
# --sessions, with the row's OPTIONS and without, shows each recording actor,
# in order, with whether its program plays and the app that the watch
# reports for it under those options.
expect_sessions() {
  local row=$1 format=$2 options=$3 pids=() actors=("${@:5}")
  read -ra pids <<<"$4"
  local flags=()
  [[ $format == json ]] && flags=(--json)
  local given
  for given in "" ${options:+"$options"}; do
    local calls=false ignored=() words=() k rows=() i
    read -ra words <<<"$given"
    for k in "${!words[@]}"; do
      [[ ${words[k]} == --calls ]] && calls=true
      [[ ${words[k]} == --ignore ]] && ignored+=("${words[k + 1]}")
    done
    for i in "${!actors[@]}"; do
      local program role sandboxed
      IFS=: read -r program role sandboxed <<<"${actors[i]}"
      [[ $role == rec ]] || continue
      local plays=false other
      for other in "${actors[@]}"; do
        [[ $other == "$program:play"* ]] && plays=true
      done
      local pid=${pids[i]} app=${table_names[$program]:-} two_way=false
      [[ -n $sandboxed ]] && pid=
      if [[ " ${ignored[*]} " == *" $program "* ]]; then
        app=
      elif [[ -n $app ]]; then
        [[ $calls == true && $program == chromium && $plays == false ]] && app=
      elif [[ $calls == true && $plays == true && $program != corvane-watch ]]; then
        app=$program two_way=true
      fi
      if [[ $format == json ]]; then
        local bundle_id=null display_name=null detected=
        [[ -n $app ]] && bundle_id="\"$program\"" display_name="\"$app\""
        [[ $two_way == true ]] && detected=',"detectedBy":"twoWayAudio"'
        rows+=("{\"pid\":${pid:-null},\"state\":\"active\",\"processName\":\"$program\",\"appBundleId\":$bundle_id,\"appDisplayName\":$display_name,\"playsAudio\":$plays$detected}")
      else
        local shown=-
        [[ -n $app ]] && shown="$app ($program)"
        [[ $two_way == true ]] && shown+=" twoWayAudio"
        [[ $plays == true ]] && plays=yes || plays=no
        rows+=("${pid:--} active $program $plays $shown")
      fi
    done
    local what="--sessions${given:+ $given}"
    # shellcheck disable=SC2086
    timeout 10 "$watch" --sessions "${flags[@]}" $given >"$work/sessions" 2>"$work/sessions.err" ||
      fail "$row: $what failed: $(cat "$work/sessions.err")"
    if [[ $format == json ]]; then
      [[ $(cat "$work/sessions") == "$(json_array "${rows[@]}")" ]] ||
        fail "$row: $what --json printed: $(cat "$work/sessions")"
    elif ((${#rows[@]} == 0)); then
      [[ $(cat "$work/sessions") == "no capture sessions on the default microphone" ]] ||
        fail "$row: $what printed: $(cat "$work/sessions")"
    else
      [[ $(sed -n 1p "$work/sessions") =~ ^PID\ +STATE\ +PROCESS\ +PLAYS\ +MEETING\ APP$ ]] ||
        fail "$row: $what heading: $(sed -n 1p "$work/sessions")"
      # Columns are padded; one space each here.
      [[ $(sed -n '2,$p' "$work/sessions" | tr -s ' ') == "$(printf '%s\n' "${rows[@]}")" ]] ||
        fail "$row: $what printed: $(cat "$work/sessions")"
    fi
  done
}

# run_call_row ROW: one row of calls_table on the running server, with a
# corvane-watch of its own; every process of the row is gone afterwards.
run_call_row() {
  local name format options actor_list event_list step_list
  IFS='|' read -r name format options actor_list event_list step_list <<<"$1"
  local actors=() events=() steps=()
  read -ra actors <<<"$actor_list"
  [[ -n $event_list ]] && IFS=';' read -ra events <<<"$event_list"
  [[ -n $step_list ]] && IFS=';' read -ra steps <<<"$step_list"
  if [[ $actor_list == *:sandboxed* ]] &&
    ! unshare --pid --fork --kill-child --mount-proc true 2>/dev/null; then
    echo "SKIP ($test_case): row $name: unshare --pid --mount-proc is not permitted here"
    return
  fi
  local flags=()
  [[ $format == json ]] && flags=(--json)
  # shellcheck disable=SC2086
  start_watch "${flags[@]}" $options --interval 60

  local pids=() recording=0 playing=0 actor
  for actor in "${actors[@]}"; do
    local program role sandboxed
    IFS=: read -r program role sandboxed <<<"$actor"
    start_actor "$program" "$role" "$sandboxed"
    pids+=("$actor_pid")
    [[ $role == rec ]] && recording=$((recording + 1)) || playing=$((playing + 1))
    # One after the other, so that the server orders the recordings as the
    # row lists them.
    wait_until 10 streams_are "$recording" "$playing" ||
      fail "$name: the server never had the streams of $actor"
  done
  expect_sessions "$name" "$format" "$options" "${pids[*]}" "${actors[@]}"

  # A call counts once both its ways have lasted two seconds: the sentinel
  # comes after those, so that a call's line, or one that must not be,
  # comes before it.
  [[ $options == *--calls* ]] && sleep 2.5
  start_actor "$sentinel" rec ""
  local sentinel_pid=$actor_pid
  local sentinel_mark="($sentinel)"
  [[ $format == json ]] && sentinel_mark="\"appBundleId\":\"$sentinel\""
  wait_until 10 has_text "$out" "$sentinel_mark" ||
    fail "$name: no line of the sentinel $sentinel within 10 s"
  (($(line_count "$out") == ${#events[@]} + 1)) ||
    fail "$name: not ${#events[@]} event(s), then the sentinel's: $(cat "$out")"
  local i
  for i in "${!events[@]}"; do
    expect_call_line "$name" $((i + 1)) "$format" "${events[i]}"
  done
  expect_call_line "$name" $((${#events[@]} + 1)) "$format" "started,$sentinel,${table_names[$sentinel]},"

  local lines=$((${#events[@]} + 1)) step
  for step in "${steps[@]}"; do
    local action=${step%% *} rest=${step#* }
    local index=${rest%%>*} event=${rest#*>}
    local sandboxed
    IFS=: read -r _ _ sandboxed <<<"${actors[index]}"
    case $action in
      stop) stop_actor "${pids[index]}" "$sandboxed" ;;
      pause) kill -USR1 "${pids[index]}" ;;
      resume) kill -USR2 "${pids[index]}" ;;
      *) fail "$name: unknown step $step" ;;
    esac
    lines=$((lines + 1))
    wait_until 10 has_lines "$out" "$lines" || fail "$name: nothing within 10 s of \"$step\""
    expect_call_line "$name" "$lines" "$format" "$event"
  done

  stop_watch TERM || fail "$name: corvane-watch exited with $? after SIGTERM"
  (($(line_count "$out") == lines)) || fail "$name: more lines than the row's: $(cat "$out")"
  for i in "${!pids[@]}"; do
    local sandboxed
    IFS=: read -r _ _ sandboxed <<<"${actors[i]}"
    stop_actor "${pids[i]}" "$sandboxed"
  done
  stop "$sentinel_pid"
  wait_until 10 streams_are 0 0 || fail "$name: streams stayed after the row"
}

# The camera case runs its programs in a mount namespace of its own, held
# by the process camera_ns_pid and entered with "${in_camera_ns[@]}"
# COMMAND. There a tmpfs over /dev holds what programs use of the real one
# (bound from it) and, once made, stand-in video nodes: plain files named as
# V4L2 nodes, which the plugin's probe takes for cameras by their names
# alone, since it reads who holds them from /proc and opens none. Their
# numbers are this run's own (its pid and a digit), so that neither a real
# camera nor another test's stand-ins, this case's too when it runs on two
# audio servers at once (a process's fd links read alike from every mount
# namespace), are taken for them.
camera_nodes=("video${$}0" "video${$}1")
in_camera_ns=()

outer_namespace=$(readlink /proc/self/ns/mnt)
camera_namespace_apart() {
  [[ $(readlink "/proc/$camera_ns_pid/ns/mnt" 2>/dev/null) != "$outer_namespace" ]]
}

enter_camera_namespace() {
  unshare --mount --propagation private true 2>/dev/null ||
    skip "unshare --mount is not permitted here (it needs root)"
  unshare --mount --propagation private sleep infinity &
  camera_ns_pid=$!
  children+=("$camera_ns_pid")
  wait_until 5 camera_namespace_apart || fail "no mount namespace of its own within 5 s"
  # Entering it would start from its root.
  in_camera_ns=(nsenter --target "$camera_ns_pid" --mount --wd="$PWD" --)
  mkdir -p "$work/real-dev"
  # shellcheck disable=SC2016
  "${in_camera_ns[@]}" bash -c '
    set -euo pipefail
    # Never in the namespace the case runs in, whose /dev this would hide.
    [[ $(readlink /proc/self/ns/mnt) != "$1" ]]
    real=$2
    mount --rbind /dev "$real"
    mount -t tmpfs -o mode=755,size=1m corvane-dev /dev
    for name in null zero full random urandom tty; do
      [[ -e $real/$name ]] || continue
      touch "/dev/$name"
      mount --bind "$real/$name" "/dev/$name"
    done
    for name in pts shm; do
      [[ -d $real/$name ]] || continue
      mkdir "/dev/$name"
      mount --rbind "$real/$name" "/dev/$name"
    done
    ln -s /proc/self/fd /dev/fd
    ln -s /proc/self/fd/0 /dev/stdin
    ln -s /proc/self/fd/1 /dev/stdout
    ln -s /proc/self/fd/2 /dev/stderr
    # What is bound stays; the way to the whole of the real one goes.
    umount --recursive --lazy "$real"
  ' _ "$outer_namespace" "$work/real-dev" || fail "cannot give the namespace a /dev of its own"
}

# holds_nodes PID PROGRAM NODE...: whether process PID runs PROGRAM and has
# each /dev/NODE open.
holds_nodes() {
  local pid=$1 program=$2 node link
  shift 2
  [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$program" ]] || return 1
  for node; do
    for link in "/proc/$pid/fd/"*; do
      [[ $(readlink "$link" 2>/dev/null) == "/dev/$node" ]] && continue 2
    done
    return 1
  done
}

# start_camera_holder NAME NODE...: a copy of sleep named NAME that holds
# each /dev/NODE of the camera namespace open; its pid in holder_pid.
start_camera_holder() {
  local name=$1
  shift
  named_copy holders "$(readlink -f "$(command -v sleep)")" "$name"
  # shellcheck disable=SC2016
  "${in_camera_ns[@]}" bash -c '
    program=$1
    shift
    for node; do exec {fd}<"/dev/$node"; done
    exec "$program" 600
  ' _ "$named_copy_path" "$@" &
  holder_pid=$!
  children+=("$holder_pid")
  wait_until 5 holds_nodes "$holder_pid" "$named_copy_path" "$@" ||
    fail "$name does not hold $* within 5 s"
}

# camera_line_is FORMAT TYPE BUNDLE_ID DISPLAY_NAME LINE: whether LINE is
# what corvane-watch prints for a camera event of TYPE (started or ended),
# with a whole-second time between the start of the case and now.
camera_line_is() {
  local line=$5
  if [[ $1 == json ]]; then
    local head="{\"type\":\"camera_$2\",\"appBundleId\":\"$3\",\"appDisplayName\":\"$4\",\"timestamp\":"
    [[ $line == "$head"*"}" ]] || return 1
    local seconds=${line#"$head"}
    seconds=${seconds%"}"}
    [[ $seconds =~ ^[0-9]+$ ]] && ((seconds >= case_start && seconds <= $(date +%s)))
  else
    local word=on
    [[ $2 == ended ]] && word=off
    local tail=" camera $word $4 ($3)"
    [[ $line == *"$tail" && ${line%"$tail"} =~ ^$stamp$ ]]
  fi
}

# camera_lines FORMAT TYPE BUNDLE_ID DISPLAY_NAME: how many lines of the
# output are that camera event.
camera_lines() {
  local line count=0
  while IFS= read -r line; do
    camera_line_is "$@" "$line" && count=$((count + 1))
  done <"$out"
  echo "$count"
}

case_start=$(date +%s)

case $test_case in
  started_ended)
    start_server
    start_watch --json --add pacat=Recorder --interval 1
    start_recorder
    wait_until 15 has_lines "$out" 1 || fail "no meeting_started within 15 s"
    expect_event 1 "$started_line"
    stop "$recorder_pid"
    wait_until 15 has_lines "$out" 2 || fail "no meeting_ended within 15 s"
    expect_event 2 "$ended_line"
    stop_watch TERM || fail "corvane-watch exited with $? after SIGTERM"
    (($(line_count "$out") == 2)) || fail "expected exactly two events"
    ! has_text "$err" "cannot reach" || fail "reported the server unreachable"
    ;;

  two_recorders)
    start_server
    start_watch --json --add pacat=Recorder --interval 1
    start_recorder
    first=$recorder_pid
    wait_until 15 has_lines "$out" 1 || fail "no meeting_started within 15 s"
    expect_event 1 "$started_line"
    start_recorder
    second=$recorder_pid
    wait_until 10 source_outputs_are 2 || fail "the second parecord never recorded"
    two_passes
    (($(line_count "$out") == 1)) || fail "a second recorder of the app gave an event"
    stop "$first"
    wait_until 10 source_outputs_are 1 || fail "the first parecord's stream stayed"
    two_passes
    (($(line_count "$out") == 1)) || fail "ended while one recorder still records"
    stop "$second"
    wait_until 15 has_lines "$out" 2 || fail "no meeting_ended within 15 s"
    expect_event 2 "$ended_line"
    stop_watch TERM || fail "corvane-watch exited with $? after SIGTERM"
    (($(line_count "$out") == 2)) || fail "expected exactly two events"
    ;;

  sessions)
    start_server
    timeout 10 "$watch" --sessions >"$out" 2>"$err" || fail "--sessions without sessions failed"
    [[ $(cat "$out") == "no capture sessions on the default microphone" ]] ||
      fail "--sessions without sessions printed: $(cat "$out")"
    timeout 10 "$watch" --sessions --json >"$out" 2>"$err" || fail "--sessions --json without sessions failed"
    [[ $(cat "$out") == "[]" ]] || fail "--sessions --json without sessions printed: $(cat "$out")"
    start_recorder
    wait_until 10 source_outputs_are 1 || fail "parecord never recorded"
    timeout 10 "$watch" --sessions --json --add pacat=Recorder >"$out" 2>"$err" ||
      fail "--sessions --json failed"
    expected="{\"pid\":$recorder_pid,\"state\":\"active\",\"processName\":\"pacat\",\"appBundleId\":\"pacat\",\"appDisplayName\":\"Recorder\",\"playsAudio\":false}"
    [[ $(cat "$out") == "$(json_array "$expected")" ]] || fail "--sessions --json printed: $(cat "$out")"
    timeout 10 "$watch" --sessions >"$out" 2>"$err" || fail "--sessions failed"
    (($(line_count "$out") == 2)) || fail "--sessions printed more than a heading and a row"
    [[ $(sed -n 1p "$out") =~ ^PID\ +STATE\ +PROCESS\ +PLAYS\ +MEETING\ APP$ ]] ||
      fail "--sessions heading: $(sed -n 1p "$out")"
    [[ $(sed -n 2p "$out") =~ ^$recorder_pid\ +active\ +pacat\ +no\ +-$ ]] ||
      fail "--sessions row without --add: $(sed -n 2p "$out")"
    stop "$recorder_pid"
    export PULSE_SERVER=unix:$work/nowhere
    timeout 10 "$watch" --sessions >"$out" 2>"$err"
    status=$?
    ((status == 1)) || fail "--sessions without a server exited with $status"
    unreachable_said "$err" || fail "--sessions without a server said: $(cat "$err")"
    ;;

  odd_name)
    # A program whose file name is not UTF-8: libpulse reports it with "_"
    # for each byte that is not, while the running process has the bytes.
    # It keeps its pid, and every JSON line is UTF-8, with U+FFFD for them.
    start_server
    odd=$'caf\xe9' shown=caf$'\xef\xbf\xbd'
    named_copy odd "$(readlink -f "$(command -v parecord)")" "$odd"
    "$named_copy_path" --record --raw --device=corvane_null_source /dev/null \
      >/dev/null 2>>"$work/parecord.log" &
    odd_pid=$!
    children+=("$odd_pid")
    wait_until 10 source_outputs_are 1 || fail "$shown never recorded"
    utf8() { iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1; }
    timeout 10 "$watch" --sessions --json >"$out" 2>"$err" || fail "--sessions --json failed"
    utf8 "$out" || fail "--sessions --json is not UTF-8: $(od -c "$out")"
    expected="{\"pid\":$odd_pid,\"state\":\"active\",\"processName\":\"$shown\",\"appBundleId\":null,\"appDisplayName\":null,\"playsAudio\":false}"
    [[ $(cat "$out") == "$(json_array "$expected")" ]] || fail "--sessions --json printed: $(cat "$out")"
    timeout 10 "$watch" --sessions >"$out" 2>"$err" || fail "--sessions failed"
    [[ $(sed -n 2p "$out" | tr -s ' ') == "$odd_pid active $shown no -" ]] ||
      fail "--sessions row: $(sed -n 2p "$out")"
    timeout 10 "$watch" --list --json --add "$odd=Caf"$'\xe9' >"$out" 2>"$err" || fail "--list --json failed"
    utf8 "$out" || fail "--list --json is not UTF-8: $(od -c "$out")"
    has_text "$out" "{\"bundleId\":\"$shown\",\"displayName\":\"Caf${shown#caf}\"}" ||
      fail "--list --json lacks the added name: $(cat "$out")"
    # Added under the name it has, it counts.
    start_watch --json --add "$odd=Caf" --interval 1
    wait_until 15 has_lines "$out" 1 || fail "no meeting_started within 15 s"
    utf8 "$out" || fail "the event is not UTF-8: $(od -c "$out")"
    has_text "$out" "\"appBundleId\":\"$shown\",\"appDisplayName\":\"Caf\"" ||
      fail "the event: $(cat "$out")"
    stop_watch TERM || fail "corvane-watch exited with $? after SIGTERM"
    ;;

  unreachable)
    # The server comes only after corvane-watch has looked for it.
    start_watch --json --add pacat=Recorder --interval 1
    wait_until 10 has_text "$err" "cannot reach the audio service" ||
      fail "no word that the audio service cannot be reached"
    two_passes
    (($(grep -c "cannot reach" "$err") == 1)) || fail "said more than once that it cannot reach"
    grep -qE "^corvane-watch: $stamp cannot reach the audio service; still watching\$" "$err" ||
      fail "the word that it cannot reach is not stamped: $(cat "$err")"
    (($(grep -c "pulse-test-server.sh" "$err") == 1)) ||
      fail "not once where to get a server: $(cat "$err")"
    start_server
    wait_until 10 has_text "$err" "the audio service can be reached" ||
      fail "no word that the audio service is there"
    grep -qE "^corvane-watch: $stamp the audio service can be reached\$" "$err" ||
      fail "the word that it is there is not stamped: $(cat "$err")"
    ! has_text "$err" "again" || fail "the first reach is called a return: $(cat "$err")"
    start_recorder
    wait_until 15 has_lines "$out" 1 || fail "no meeting_started within 15 s"
    expect_event 1 "$started_line"
    stop_watch TERM || fail "corvane-watch exited with $? after SIGTERM"
    ;;

  silent_server)
    # A server that is there and answers nothing (stopped) is told apart from
    # none, by --sessions at once and by the watch when it finds it.
    start_server
    [[ $server_script == /* && -f $server_script ]] || fail "not a full path: $server_script"
    # The server's processes: the one "run" became, or those it tends.
    server_tree=("$server_pid")
    for ((i = 0; i < ${#server_tree[@]}; i++)); do
      read -ra children_of <<<"$(ps -o pid= --ppid "${server_tree[i]}" | tr '\n' ' ')"
      server_tree+=(${children_of[@]+"${children_of[@]}"})
    done
    kill -STOP "${server_tree[@]}"
    began=$(now_us)
    timeout 10 "$watch" --sessions >"$out" 2>"$err"
    status=$?
    ((status == 1)) || fail "--sessions with a stopped server exited with $status"
    (($(now_us) - began < 5000000)) || fail "--sessions took 5 s or more"
    silent_said "$err" "${PULSE_SERVER#unix:}" || fail "--sessions with a stopped server said: $(cat "$err")"
    start_watch --interval 1
    wait_until 10 has_text "$err" "listens at ${PULSE_SERVER#unix:} but does not answer" ||
      fail "the watch did not tell the silent server: $(cat "$err")"
    ! has_text "$err" "pulse-test-server.sh" || fail "told to start a server beside the silent one: $(cat "$err")"
    kill -CONT "${server_tree[@]}"
    wait_until 10 has_text "$err" "the audio service can be reached" ||
      fail "no word that the audio service answers again: $(cat "$err")"
    stop_watch TERM || fail "corvane-watch exited with $? after SIGTERM"
    ;;

  watch_script)
    # scripts/watch.sh: its help at any position, without installing or
    # building, and --build-only at any position. It runs in a copy of the
    # files it reads, and stand-ins for the programs it would run say
    # whether they ran.
    source_root=$(cd "$(dirname "$server_script")/.." && pwd)
    mkdir -p "$work/repo/scripts" "$work/repo/tools/corvane_watch" "$work/stubs"
    cp "$source_root"/scripts/{watch,setup}.sh "$work/repo/scripts/" &&
      cp "$source_root/tools/corvane_watch/watch_options.cc" "$work/repo/tools/corvane_watch/" ||
      fail "copying watch.sh and what it reads"
    script=$work/repo/scripts/watch.sh
    for program in apt-get sudo cmake dpkg-query; do
      printf '#!/bin/sh\necho "%s $*" >>"%s"\n%s\n' "$program" "$work/ran" \
        "$([[ $program == dpkg-query ]] && echo "printf 'install ok installed'")" \
        >"$work/stubs/$program"
      chmod +x "$work/stubs/$program"
    done
    PATH=$work/stubs:$PATH timeout 10 bash "$script" --json --interval 2 --help >"$out" 2>"$err" ||
      fail "watch.sh --help exited with $?"
    [[ ! -e $work/ran ]] || fail "watch.sh --help ran: $(cat "$work/ran")"
    [[ $(head -n 1 "$out") == "usage: bash scripts/watch.sh [--build-only] [OPTIONS]" ]] ||
      fail "watch.sh --help: $(head -n 1 "$out")"
    has_text "$out" "--build-only" || fail "watch.sh --help does not name --build-only"
    "$watch" --help >"$work/program-help"
    [[ $(sed -n "/^corvane-watch's options:\$/,\$p" "$out" | tail -n +3) == "$(cat "$work/program-help")" ]] ||
      fail "watch.sh --help does not end with corvane-watch's help"
    has_text "$work/program-help" "--build-only" || fail "corvane-watch's help does not name --build-only"
    # A value that reads like the option is the option's value.
    PATH=$work/stubs:$PATH timeout 10 bash "$script" --add --help=Helper --build-only >"$out" 2>"$err" ||
      fail "watch.sh --add --help=Helper --build-only exited with $?: $(cat "$err")"
    has_text "$work/ran" "cmake --build build/watch" || fail "watch.sh --build-only built nothing"
    rm -f "$work/ran"
    PATH=$work/stubs:$PATH timeout 10 bash "$script" --json --build-only --interval 2 >"$out" 2>"$err" ||
      fail "watch.sh --json --build-only --interval 2 exited with $?: $(cat "$err")"
    [[ $(cat "$out") == "$work/repo/build/watch/bin/corvane-watch" ]] ||
      fail "watch.sh --build-only printed: $(cat "$out")"
    has_text "$err" "to run it with those options: $(cat "$out") --json --interval 2" ||
      fail "watch.sh --build-only said: $(cat "$err")"
    has_text "$work/ran" "cmake --build build/watch" || fail "watch.sh --build-only built nothing"
    ! has_text "$work/ran" "apt-get" || fail "watch.sh --build-only installed with all present: $(cat "$work/ran")"
    ;;

  signals)
    # Stopped while a meeting is on, so that the stop ends a live monitor.
    start_server
    for signal in TERM INT; do
      start_watch --json --add pacat=Recorder --interval 1
      start_recorder
      wait_until 15 has_lines "$out" 1 || fail "no meeting_started within 15 s"
      stop_watch "$signal" || fail "corvane-watch exited with $? after SIG$signal"
      stop "$recorder_pid"
    done
    ;;

  list)
    # The Linux plugin's own table: the Linux names of the known apps.
    timeout 10 "$watch" --list --json --add pacat=Recorder --add "zoom=Zoom Workplace" >"$out" 2>"$err" ||
      fail "--list --json failed"
    for entry in \
      "chrome:Google Meet" "chromium:Google Meet" "chromium-browser:Google Meet" \
      "msedge:Google Meet" "brave:Google Meet" "firefox:Google Meet" "firefox-esr:Google Meet" \
      "slack:Slack Huddle" Discord:Discord "teams-for-linux:Microsoft Teams" \
      "teams:Microsoft Teams" skypeforlinux:Skype CiscoCollabHost:Webex \
      pacat:Recorder "zoom:Zoom Workplace"; do
      line="{\"bundleId\":\"${entry%%:*}\",\"displayName\":\"${entry#*:}\"}"
      (($(grep -cxF -- "$line" "$out") == 1)) || fail "--list --json lacks $line"
    done
    (($(line_count "$out") == 15)) || fail "--list --json: 14 defaults and 1 added, not $(line_count "$out")"
    ! has_text "$out" '"bundleId":"Zoom.exe"' || fail "--list shows a Windows name"
    # Kept for older scripts; the table holds the Linux names anyway.
    timeout 10 "$watch" --list --json --no-linux-names >"$out" 2>"$err" || fail "--list --no-linux-names failed"
    (($(line_count "$out") == 14)) || fail "--no-linux-names: $(line_count "$out") apps listed, not 14"
    timeout 10 "$watch" --list --json --add pacat=Recorder \
      --remove pacat --remove zoom --remove nothing.exe >"$out" 2>"$err" || fail "--list --remove failed"
    (($(line_count "$out") == 13)) || fail "--remove: $(line_count "$out") apps listed, not 13"
    ! has_text "$out" '"bundleId":"pacat"' || fail "--remove pacat left it listed"
    ! has_text "$out" '"bundleId":"zoom"' || fail "--remove zoom left it listed"
    has_text "$err" "nothing.exe: not a known meeting app" || fail "no word that nothing.exe was not known"
    timeout 10 "$watch" --list --add pacat=Recorder >"$out" 2>"$err" || fail "--list failed"
    grep -qE '^pacat +Recorder$' "$out" || fail "--list lacks pacat"
    timeout 10 "$watch" --help >"$out" 2>"$err" || fail "--help failed"
    [[ $(head -n 1 "$out") == "usage: corvane-watch "* ]] || fail "--help: $(head -n 1 "$out")"
    [[ ! -s $err ]] || fail "--help wrote to standard error"
    ;;

  wake)
    # A pass a minute, and yet each change is seen at once.
    start_server
    start_watch --json --add pacat=Recorder --interval 60 --wake
    start_recorder
    wait_until 5 has_lines "$out" 1 || fail "no meeting_started within 5 s at --interval 60 --wake"
    expect_event 1 "$started_line"
    stop "$recorder_pid"
    wait_until 5 has_lines "$out" 2 || fail "no meeting_ended within 5 s at --interval 60 --wake"
    expect_event 2 "$ended_line"
    stop_watch TERM || fail "corvane-watch exited with $? after SIGTERM"
    (($(line_count "$out") == 2)) || fail "expected exactly two events"
    ;;

  wake_restart)
    # The server goes and comes back; the next pass subscribes again.
    start_server
    start_watch --json --add pacat=Recorder --interval 2 --wake
    two_passes
    stop "$server_pid"
    start_server
    start_recorder
    wait_until 10 has_lines "$out" 1 || fail "no meeting_started after the server came back"
    expect_event 1 "$started_line"
    stop "$recorder_pid"
    wait_until 10 has_lines "$out" 2 || fail "no meeting_ended after the server came back"
    stop_watch TERM || fail "corvane-watch exited with $? after SIGTERM"
    ;;

  outage_interval_60)
    # Ten seconds without a server between two of the interval's passes:
    # the pass that the loss wakes and the retries after it tell both
    # changes as they find them, each once and stamped.
    start_server
    start_watch --json --add pacat=Recorder --interval 60
    sleep 1
    stop "$server_pid"
    lost_at=$(date +%s)
    wait_until 5 has_text "$err" "cannot reach the audio service" ||
      fail "the loss was not told within 5 s at --interval 60: $(cat "$err")"
    sleep_until=$((lost_at + 10))
    while (($(date +%s) < sleep_until)); do sleep 0.5; done
    start_server
    # The retries after 1, 2, 4 and 8 s: the fifth comes 15 s after the loss.
    wait_until 20 has_text "$err" "the audio service can be reached again" ||
      fail "the return was not told within 20 s at --interval 60: $(cat "$err")"
    grep -qE "^corvane-watch: $stamp cannot reach the audio service; still watching\$" "$err" &&
      grep -qE "^corvane-watch: $stamp the audio service can be reached again\$" "$err" ||
      fail "the lines are not stamped: $(cat "$err")"
    (($(grep -c "cannot reach" "$err") == 1)) || fail "the loss was told more than once: $(cat "$err")"
    (($(grep -c "reached again" "$err") == 1)) || fail "the return was told more than once: $(cat "$err")"
    start_recorder
    wait_until 10 has_lines "$out" 1 || fail "no meeting_started after the outage"
    expect_event 1 "$started_line"
    stop_watch TERM || fail "corvane-watch exited with $? after SIGTERM"
    ;;

  wake_restart_interval_60)
    # The server goes and comes back while the next pass is a minute away:
    # the subscription takes hold again by itself, so a recorder started
    # once the server is back is seen at once.
    start_server
    start_watch --json --add pacat=Recorder --interval 60 --wake
    sleep 1
    stop "$server_pid"
    # Away long enough for the subscription's pause between attempts to
    # reach its longest.
    sleep 2
    start_server
    sleep 3
    start_recorder
    wait_until 10 has_lines "$out" 1 ||
      fail "no meeting_started within 10 s of a recorder started 3 s after the server came back"
    expect_event 1 "$started_line"
    stop "$recorder_pid"
    wait_until 10 has_lines "$out" 2 || fail "no meeting_ended within 10 s"
    expect_event 2 "$ended_line"
    stop_watch TERM || fail "corvane-watch exited with $? after SIGTERM"
    (($(line_count "$out") == 2)) || fail "expected exactly two events"
    ;;

  stalled_server)
    # A server that answers late (a loaded machine, a headset that
    # connects): a proxy holds every request made after a handshake for
    # 1.5 s, five times the probe's timeout, twice, while a recorder named
    # zoom records the whole time. A pass that gets no answer in time has
    # not seen the recorder stop.
    [[ -x $proxy_program ]] || fail "no proxy program: $proxy_program"
    start_server
    mkdir -p "$work/bin"
    cp "$(readlink -f "$(command -v parecord)")" "$work/bin/zoom" ||
      fail "cannot copy parecord's program"
    "$work/bin/zoom" --record --raw --device=corvane_null_source /dev/null \
      >/dev/null 2>>"$work/parecord.log" &
    zoom_pid=$!
    children+=("$zoom_pid")
    wait_until 10 source_outputs_are 1 || fail "zoom never recorded"
    "$proxy_program" "$work/proxy" "${PULSE_SERVER#unix:}" 1500 >"$work/proxy.log" 2>&1 &
    proxy_pid=$!
    children+=("$proxy_pid")
    wait_until 5 has_text "$work/proxy.log" ready || fail "the proxy did not start"
    export PULSE_SERVER=unix:$work/proxy
    start_watch --json --interval 1
    wait_until 15 has_lines "$out" 1 || fail "no meeting_started within 15 s"
    zoom_started='{"type":"meeting_started","appBundleId":"zoom","appDisplayName":"Zoom","timestamp":'
    expect_event 1 "$zoom_started"
    for stall in 1 2; do
      kill -USR1 "$proxy_pid"
      timeout 10 "$watch" --sessions --json >"$work/sessions" 2>"$work/sessions.err"
      status=$?
      ((status == 1)) || fail "--sessions --json during stall $stall exited with $status"
      [[ ! -s $work/sessions ]] ||
        fail "--sessions --json during stall $stall printed: $(cat "$work/sessions")"
      silent_said "$work/sessions.err" "$work/proxy" ||
        fail "--sessions --json during stall $stall said: $(cat "$work/sessions.err")"
      # Past the hold, with a pass that gets its answer in time.
      sleep 2.5 &
      wait $!
    done
    (($(line_count "$out") == 1)) || fail "the late answers changed the meeting: $(cat "$out")"
    stop "$zoom_pid"
    wait_until 15 has_lines "$out" 2 || fail "no meeting_ended within 15 s of zoom's end"
    expect_event 2 '{"type":"meeting_ended","appBundleId":"zoom","appDisplayName":"Zoom","timestamp":'
    stop_watch TERM || fail "corvane-watch exited with $? after SIGTERM"
    ;;

  sandboxed_zoom)
    # A recorder in a PID namespace of its own, as Flatpak runs Zoom: the
    # process id it reports (1) names another process here, or none. It is
    # a copy of parecord's program named zoom (a symlink would keep
    # libpulse's name for it "pacat"), which corvane-watch knows as Zoom.
    start_server
    unshare --pid --fork --kill-child --mount-proc true 2>/dev/null ||
      skip "unshare --pid --mount-proc is not permitted here (it needs root)"
    mkdir -p "$work/bin"
    cp "$(readlink -f "$(command -v parecord)")" "$work/bin/zoom" ||
      fail "cannot copy parecord's program"
    start_watch --interval 1
    unshare --pid --fork --kill-child --mount-proc "$work/bin/zoom" --record --raw \
      --device=corvane_null_source /dev/null >/dev/null 2>>"$work/parecord.log" &
    sandbox_pid=$!
    children+=("$sandbox_pid")
    wait_until 15 has_lines "$out" 1 || fail "no meeting_started within 15 s"
    [[ $(sed -n 1p "$out") =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\ started\ Zoom\ \(zoom\)$ ]] ||
      fail "line 1 is not \"... started Zoom (zoom)\": $(sed -n 1p "$out")"
    timeout 10 "$watch" --sessions --json >"$work/sessions" 2>"$err" || fail "--sessions --json failed"
    expected='{"pid":null,"state":"active","processName":"zoom","appBundleId":"zoom","appDisplayName":"Zoom","playsAudio":false}'
    [[ $(cat "$work/sessions") == "$(json_array "$expected")" ]] ||
      fail "--sessions --json printed: $(cat "$work/sessions")"
    # unshare ignores SIGTERM while its child runs; its end ends the child.
    kill -KILL "$sandbox_pid"
    wait_until 15 has_lines "$out" 2 || fail "no meeting_ended within 15 s"
    [[ $(sed -n 2p "$out") =~ Z\ ended\ Zoom\ \(zoom\)$ ]] ||
      fail "line 2 is not \"... ended Zoom (zoom)\": $(sed -n 2p "$out")"
    stop_watch TERM || fail "corvane-watch exited with $? after SIGTERM"
    ;;

  all_devices)
    # Two sources with a sink's monitor between them; the default source is
    # the null one, and the recorder is on the other.
    start_server two-sources
    start_watch --json --add pacat=Recorder --interval 1 --all-devices
    start_recorder corvane_null_sink.monitor
    monitor_recorder=$recorder_pid
    wait_until 10 source_outputs_are 1 || fail "the recorder of the monitor never recorded"
    two_passes
    (($(line_count "$out") == 0)) || fail "a recorder of an output's monitor gave an event"
    timeout 10 "$watch" --sessions --json --all-devices >"$work/sessions" 2>"$err" ||
      fail "--sessions --all-devices failed"
    [[ $(cat "$work/sessions") == "[]" ]] ||
      fail "--sessions --all-devices shows the monitor's recorder: $(cat "$work/sessions")"
    start_recorder corvane_other_source
    wait_until 10 has_lines "$out" 1 || fail "no meeting_started for a recorder on another source"
    expect_event 1 "$started_line"
    timeout 10 "$watch" --sessions --json --all-devices --add pacat=Recorder >"$work/sessions" 2>"$err" ||
      fail "--sessions --all-devices failed"
    expected="{\"pid\":$recorder_pid,\"state\":\"active\",\"processName\":\"pacat\",\"appBundleId\":\"pacat\",\"appDisplayName\":\"Recorder\",\"playsAudio\":false}"
    [[ $(cat "$work/sessions") == "$(json_array "$expected")" ]] ||
      fail "--sessions --all-devices printed: $(cat "$work/sessions")"
    timeout 10 "$watch" --sessions --json >"$work/sessions" 2>"$err" || fail "--sessions failed"
    [[ $(cat "$work/sessions") == "[]" ]] ||
      fail "--sessions shows recorders that are not on the default source: $(cat "$work/sessions")"
    stop "$recorder_pid"
    wait_until 10 has_lines "$out" 2 || fail "no meeting_ended for the recorder on another source"
    expect_event 2 "$ended_line"
    stop "$monitor_recorder"
    stop_watch TERM || fail "corvane-watch exited with $? after SIGTERM"
    ;;

  bad_options)
    for arguments in "--bogus" "--add pacat" "--interval 0" "--interval" "watch" \
      "--list --sessions" "--json=1" "--start-delay -1" "--end-grace 3601" "--remove"; do
      # shellcheck disable=SC2086
      timeout 10 "$watch" $arguments >"$out" 2>"$err"
      status=$?
      ((status == 2)) || fail "\"$arguments\" exited with $status"
      [[ ! -s $out ]] || fail "\"$arguments\" wrote to standard output"
      [[ $(cat "$err") == "corvane-watch: "*" (try --help)" ]] || fail "\"$arguments\": $(cat "$err")"
    done
    ;;

  camera)
    # Who uses a camera, beside the meetings: --sessions --camera lists who
    # holds one (text, JSON, under --add and --ignore, never the program
    # itself, an error when it cannot be told) and --camera reports each
    # program's use, among the meeting events. See enter_camera_namespace.
    start_server
    enter_camera_namespace
    utf8() { iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1; }
    camera_sessions() {  # ARGS...: corvane-watch --sessions --camera ARGS in the namespace
      timeout 10 "${in_camera_ns[@]}" "$watch" --sessions --camera "$@" >"$work/sessions" 2>"$work/sessions.err" ||
        fail "--sessions --camera $* exited with $?: $(cat "$work/sessions.err")"
      [[ ! -s $work/sessions.err ]] || fail "--sessions --camera $* said: $(cat "$work/sessions.err")"
    }
    camera_sessions
    [[ $(cat "$work/sessions") == "no program holds a camera" ]] ||
      fail "--sessions --camera without cameras printed: $(cat "$work/sessions")"
    camera_sessions --json
    [[ $(cat "$work/sessions") == "[]" ]] || fail "--sessions --camera --json without cameras printed: $(cat "$work/sessions")"

    "${in_camera_ns[@]}" touch "${camera_nodes[@]/#//dev/}" || fail "cannot make the video nodes"
    cam_a=${camera_nodes[0]} cam_b=${camera_nodes[1]}
    # A file name that is not UTF-8, shown with U+FFFD.
    odd=$'caf\xe9' shown=caf$'\xef\xbf\xbd'
    declare -A holder_name holder_nodes
    for holder in "zoom $cam_a $cam_b" "cheese $cam_a" "$odd $cam_b"; do
      read -r name nodes <<<"$holder"
      # shellcheck disable=SC2086
      start_camera_holder "$name" $nodes
      holder_name[$holder_pid]=$name holder_nodes[$holder_pid]=$nodes
      [[ $name == zoom ]] && zoom_holder=$holder_pid
      [[ $name == cheese ]] && cheese_holder=$holder_pid
    done
    # expect_camera_sessions ARGS...: --sessions --camera ARGS (only --add
    # NAME=DISPLAY and --ignore NAME here) lists every holder, by pid and
    # device, with the app the watch reports for it: a table app's, an
    # added one's, none for an ignored name, else its own name.
    expect_camera_sessions() {
      local -A display=([zoom]=Zoom) ignoring=()
      local words=("$@") k
      for k in "${!words[@]}"; do
        case ${words[k]} in
          --add) display[${words[k + 1]%%=*}]=${words[k + 1]#*=} ;;
          --ignore) ignoring[${words[k + 1]}]=1 ;;
        esac
      done
      local json_rows=() text_rows=() pid node
      for pid in $(printf '%s\n' "${!holder_name[@]}" | sort -n); do
        local name=${holder_name[$pid]} shown_name
        shown_name=${holder_name[$pid]/#"$odd"/"$shown"}
        local app=${display[$name]:-$shown_name}
        [[ -n ${ignoring[$name]:-} ]] && app=
        for node in ${holder_nodes[$pid]}; do
          if [[ -n $app ]]; then
            json_rows+=("{\"pid\":$pid,\"processName\":\"$shown_name\",\"device\":\"/dev/$node\",\"appBundleId\":\"$shown_name\",\"appDisplayName\":\"$app\"}")
            text_rows+=("$pid $shown_name /dev/$node $app ($shown_name)")
          else
            json_rows+=("{\"pid\":$pid,\"processName\":\"$shown_name\",\"device\":\"/dev/$node\",\"appBundleId\":null,\"appDisplayName\":null}")
            text_rows+=("$pid $shown_name /dev/$node -")
          fi
        done
      done
      camera_sessions --json "$@"
      utf8 "$work/sessions" || fail "--sessions --camera --json $* is not UTF-8: $(od -c "$work/sessions")"
      [[ $(cat "$work/sessions") == "$(json_array "${json_rows[@]}")" ]] ||
        fail "--sessions --camera --json $* printed: $(cat "$work/sessions")"
      camera_sessions "$@"
      [[ $(sed -n 1p "$work/sessions") =~ ^PID\ +PROCESS\ +DEVICE\ +APP$ ]] ||
        fail "--sessions --camera $* heading: $(sed -n 1p "$work/sessions")"
      # Columns are padded; one space each here.
      [[ $(sed -n '2,$p' "$work/sessions" | tr -s ' ') == "$(printf '%s\n' "${text_rows[@]}")" ]] ||
        fail "--sessions --camera $* printed: $(cat "$work/sessions")"
    }
    expect_camera_sessions
    expect_camera_sessions --add cheese=Webcam --ignore zoom
    # Without --camera it lists the microphones, as before.
    timeout 10 "${in_camera_ns[@]}" "$watch" --sessions >"$work/sessions" 2>&1 || fail "--sessions failed"
    [[ $(cat "$work/sessions") == "no capture sessions on the default microphone" ]] ||
      fail "--sessions with cameras held printed: $(cat "$work/sessions")"
    # The program itself, holding a camera, is listed as counting as none.
    # shellcheck disable=SC2016
    timeout 10 "${in_camera_ns[@]}" bash -c 'exec {fd}<"$1"; shift; exec "$@"' _ "/dev/$cam_a" \
      "$watch" --sessions --camera --json >"$work/sessions" 2>"$work/sessions.err" ||
      fail "--sessions --camera --json holding a camera failed: $(cat "$work/sessions.err")"
    grep -qE '^  \{"pid":[0-9]+,"processName":"corvane-watch","device":"/dev/'"$cam_a"'","appBundleId":null,"appDisplayName":null\},?$' \
      "$work/sessions" || fail "--sessions --camera --json holding a camera printed: $(cat "$work/sessions")"
    # Who holds a camera cannot be told when /proc cannot be listed: here a
    # namespace within this one, with a /proc that only leads to the
    # program's own entries (which the sanitizers read) and a program
    # without the capabilities that would let root list it anyway.
    mkdir -p "$work/real-proc"
    # shellcheck disable=SC2016
    timeout 10 "${in_camera_ns[@]}" unshare --mount --propagation private bash -c '
      set -euo pipefail
      mount -t proc proc "$1"
      mount -t tmpfs -o mode=111 corvane-proc /proc
      for name in self thread-self $$; do ln -s "$1/$name" "/proc/$name"; done
      exec setpriv --inh-caps=-all --ambient-caps=-all --bounding-set=-all "$2" --sessions --camera
    ' _ "$work/real-proc" "$watch" >"$work/sessions" 2>"$work/sessions.err"
    status=$?
    ((status == 1)) || fail "--sessions --camera with /proc unreadable exited with $status: $(cat "$work/sessions.err")"
    [[ ! -s $work/sessions ]] || fail "--sessions --camera with /proc unreadable printed: $(cat "$work/sessions")"
    [[ $(cat "$work/sessions.err") == "corvane-watch: cannot tell who holds a camera: the system's record of it cannot be read" ]] ||
      fail "--sessions --camera with /proc unreadable said: $(cat "$work/sessions.err")"

    # The watch: each holder's use, once, and a meeting beside them; a
    # change of either seen at once at a minute's interval. The program
    # itself holds a camera too, and is never reported.
    # shellcheck disable=SC2016
    watch_runner=("${in_camera_ns[@]}" bash -c 'exec {fd}<"$1"; shift; exec "$@"' _ "/dev/$cam_b")
    start_watch --json --camera --interval 60
    has_text "$err" "who uses a camera" || fail "the banner does not name the camera: $(cat "$err")"
    wait_until 10 has_lines "$out" 3 || fail "not three camera_started within 10 s: $(cat "$out")"
    for app in "zoom Zoom" "cheese cheese" "$shown $shown"; do
      read -r bundle_id display_name <<<"$app"
      (($(camera_lines json started "$bundle_id" "$display_name") == 1)) ||
        fail "not one camera_started of $bundle_id: $(cat "$out")"
    done
    named_copy pacat "$(readlink -f "$(command -v parecord)")" zoom
    "$named_copy_path" --record --raw --device=corvane_null_source /dev/null >/dev/null 2>>"$work/parecord.log" &
    recorder_pid=$!
    children+=("$recorder_pid")
    wait_until 10 has_lines "$out" 4 || fail "no meeting_started within 10 s: $(cat "$out")"
    expect_call_line camera 4 json "started,zoom,Zoom,"
    stop "$cheese_holder"
    wait_until 10 has_lines "$out" 5 || fail "no camera_ended within 10 s of cheese's end: $(cat "$out")"
    camera_line_is json ended cheese cheese "$(sed -n 5p "$out")" || fail "line 5 is not cheese's camera_ended: $(cat "$out")"
    stop "$recorder_pid"
    wait_until 10 has_lines "$out" 6 || fail "no meeting_ended within 10 s: $(cat "$out")"
    expect_call_line camera 6 json "ended,zoom,Zoom,"
    stop_watch TERM || fail "corvane-watch exited with $? after SIGTERM"
    (($(line_count "$out") == 6)) || fail "not exactly six events: $(cat "$out")"
    ! has_text "$out" corvane-watch || fail "the program itself was reported: $(cat "$out")"
    utf8 "$out" || fail "the events are not UTF-8: $(od -c "$out")"

    # The same in text.
    watch_runner=("${in_camera_ns[@]}")
    start_watch --camera --interval 60
    wait_until 10 has_lines "$out" 2 || fail "not two camera lines within 10 s: $(cat "$out")"
    (($(camera_lines text started zoom Zoom) == 1 && $(camera_lines text started "$shown" "$shown") == 1)) ||
      fail "not one \"camera on\" line of zoom and of $shown: $(cat "$out")"
    stop "$zoom_holder"
    wait_until 10 has_lines "$out" 3 || fail "no camera off within 10 s of zoom's end: $(cat "$out")"
    camera_line_is text ended zoom Zoom "$(sed -n 3p "$out")" || fail "line 3 is not zoom's camera off: $(cat "$out")"
    stop_watch TERM || fail "corvane-watch exited with $? after SIGTERM"

    # Without --camera, a camera in use changes nothing.
    start_watch --json --interval 1
    ! has_text "$err" camera || fail "the banner names the camera without --camera: $(cat "$err")"
    two_passes
    (($(line_count "$out") == 0)) || fail "events without --camera: $(cat "$out")"
    stop_watch TERM || fail "corvane-watch exited with $? after SIGTERM"
    ;;

  calls)
    # Calls in any app and the browser rule, row by row on one server.
    start_server
    for row in "${calls_table[@]}"; do
      run_call_row "$row"
    done
    ;;

  *)
    echo "$0: unknown case $test_case" >&2
    exit 2
    ;;
esac
echo "PASS ($test_case)"
