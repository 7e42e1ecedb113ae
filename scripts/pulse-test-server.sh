#!/usr/bin/env bash
# A private PulseAudio server for tests: no sound hardware, no session bus,
# nothing shared with a desktop's own server. Everything it owns (runtime
# folder with its socket, home, config, log, pid) lives under DIR.
#
#   pulse-test-server.sh start DIR [FLAVOUR]  start in the background, wait
#                                             until it answers, print its env
#   pulse-test-server.sh run DIR [FLAVOUR]    run in the foreground (the
#                                             process becomes pulseaudio), for
#                                             a parent that manages it
#   pulse-test-server.sh wait DIR [SECONDS]   wait until it answers (default 10 s)
#   pulse-test-server.sh env DIR              print PULSE_SERVER=unix:...
#   pulse-test-server.sh stop DIR             stop what "start" started
#
# FLAVOUR:
#   default       null sink, and the null source "corvane_null_source" as the
#                 default source (what recorders in the tests use)
#   other-default also "corvane_other_source", which is the default, so a
#                 recorder on corvane_null_source is not on the default source
#   no-source     no sink and no source at all, so no default source
#   two-sources   corvane_null_source (the default), then the null sink with
#                 its monitor source "corvane_null_sink.monitor", then
#                 corvane_other_source: two capture sources in that order,
#                 with a sink's monitor between them
#
# Running as root (as CI does): pulseaudio in user mode (--system=false)
# starts as root, only warning "This program is not intended to be run as
# root"; system mode is not wanted, since it ignores the private runtime
# folder and config. The socket accepts anonymous clients, so clients need no
# cookie.
#
# Needs the Debian packages pulseaudio (the daemon and its modules) and
# pulseaudio-utils (pactl, and parecord for the tests).

set -euo pipefail

usage() {
  echo "usage: $0 start|run DIR [default|other-default|no-source|two-sources]" >&2
  echo "       $0 wait DIR [SECONDS] | env DIR | stop DIR" >&2
  exit 2
}

[[ $# -ge 2 ]] || usage
command=$1
dir=$2
flavour=${3:-default}
if [[ $command == start || $command == run ]]; then
  case $flavour in
    default | other-default | no-source | two-sources) ;;
    *)
      echo "$0: unknown flavour: $flavour" >&2
      usage
      ;;
  esac
fi

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
runtime="$dir/runtime"
socket="$runtime/pulse/native"
server="unix:$socket"
log="$dir/pulseaudio.log"
pid_file="$dir/pulseaudio.pid"

# sockaddr_un holds 108 bytes with the terminating NUL.
if (( ${#socket} > 107 )); then
  echo "$0: socket path too long for a unix socket: $socket" >&2
  exit 1
fi

write_config() {
  local config="$dir/server.pa"
  {
    echo "load-module module-native-protocol-unix socket=$socket auth-anonymous=1"
    case $flavour in
      default)
        echo "load-module module-null-sink sink_name=corvane_null_sink"
        echo "load-module module-null-source source_name=corvane_null_source"
        echo "set-default-sink corvane_null_sink"
        echo "set-default-source corvane_null_source"
        ;;
      other-default)
        echo "load-module module-null-sink sink_name=corvane_null_sink"
        echo "load-module module-null-source source_name=corvane_null_source"
        echo "load-module module-null-source source_name=corvane_other_source"
        echo "set-default-sink corvane_null_sink"
        echo "set-default-source corvane_other_source"
        ;;
      no-source) ;;
      two-sources)
        echo "load-module module-null-source source_name=corvane_null_source"
        echo "load-module module-null-sink sink_name=corvane_null_sink"
        echo "load-module module-null-source source_name=corvane_other_source"
        echo "set-default-sink corvane_null_sink"
        echo "set-default-source corvane_null_source"
        ;;
    esac
  } >"$config"
  echo "$config"
}

prepare() {
  mkdir -p "$runtime" "$dir/home"
  chmod 700 "$runtime"
  rm -f "$socket"
}

run_server() {
  local config
  config=$(write_config)
  prepare
  export XDG_RUNTIME_DIR="$runtime" HOME="$dir/home"
  unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS DISPLAY
  exec pulseaudio -n --file="$config" --daemonize=no --system=false \
    --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --high-priority=no --realtime=no --log-target=stderr >>"$log" 2>&1
}

wait_ready() {
  local seconds=$1
  local deadline=$((SECONDS + seconds))
  while (( SECONDS < deadline )); do
    if [[ -S $socket ]] && timeout 2 pactl --server="$server" info >/dev/null 2>&1; then
      return 0
    fi
    if [[ -f $pid_file ]] && ! kill -0 "$(cat "$pid_file")" 2>/dev/null; then
      break
    fi
    sleep 0.05
  done
  echo "$0: the server at $socket did not answer; its log:" >&2
  tail -n 20 "$log" >&2 2>/dev/null || true
  return 1
}

stop_server() {
  [[ -f $pid_file ]] || return 0
  local pid
  pid=$(cat "$pid_file")
  # A stale file may name a pid that now belongs to another program.
  if [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == */pulseaudio ]] &&
    kill "$pid" 2>/dev/null; then
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pid_file"
}

case $command in
  run)
    run_server
    ;;
  start)
    stop_server
    : >"$log"
    # setsid: the server outlives this script and is not hit by the
    # terminal's signals; "stop" ends it.
    setsid "$0" run "$dir" "$flavour" </dev/null >/dev/null 2>&1 &
    echo $! >"$pid_file"
    if ! wait_ready 10; then
      stop_server
      exit 1
    fi
    echo "PULSE_SERVER=$server"
    ;;
  wait)
    wait_ready "${3:-10}"
    ;;
  env)
    echo "PULSE_SERVER=$server"
    ;;
  stop)
    stop_server
    ;;
  *)
    usage
    ;;
esac
