#!/usr/bin/env bash
# A private audio server for tests: no sound hardware, no desktop session,
# nothing shared with a desktop's own server. Clients reach it through the
# PulseAudio protocol at DIR/runtime/pulse/native, as they would reach a
# desktop's PulseAudio or PipeWire. Everything it owns (runtime folder with
# its sockets, home, config, logs, pid) lives under DIR.
#
#   pulse-test-server.sh start DIR [FLAVOUR]  start in the background, wait
#                                             until it answers, print its env
#   pulse-test-server.sh run DIR [FLAVOUR]    run in the foreground, for a
#                                             parent that manages it (the
#                                             process becomes pulseaudio, or
#                                             tends PipeWire's daemons until a
#                                             signal or one of them ends)
#   pulse-test-server.sh wait DIR [SECONDS]   wait until it answers (default 10 s)
#   pulse-test-server.sh env DIR              print PULSE_SERVER=unix:...
#   pulse-test-server.sh stop DIR             stop what "start" started
#
# Which server: CORVANE_AUDIO_SERVER=pulseaudio or pipewire asks for one;
# unset, empty or "auto" takes PulseAudio's daemon where it is installed and
# PipeWire otherwise (a Debian desktop has one or the other: pipewire-audio
# conflicts with the pulseaudio package). "run" writes the one it runs to
# DIR/server.
#  - pulseaudio: the daemon alone, with the modules below.
#  - pipewire: as a desktop session runs it: a session bus of its own
#    (dbus-daemon), pipewire, wireplumber (without its ALSA, Bluetooth and
#    camera monitors, so no device of the machine is touched) and
#    pipewire-pulse, with XDG_RUNTIME_DIR set. The devices are made through
#    pipewire-pulse as a client would make them; the socket clients use
#    appears only once they and the defaults are in place, so the first
#    answered connection sees a server that is ready.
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
# On PulseAudio a null source is module-null-source; PipeWire's pulse server
# has none, and makes it with module-null-sink
# media.class=Audio/Source/Virtual (a virtual source, mono).
#
# Running as root (as CI does): pulseaudio in user mode (--system=false)
# starts as root, only warning "This program is not intended to be run as
# root"; system mode is not wanted, since it ignores the private runtime
# folder and config. PipeWire's daemons run as root as they are. The socket
# accepts anonymous clients, so clients need no cookie.
#
# Needs the Debian packages pulseaudio-utils (pactl, and parecord for the
# tests) and, for PulseAudio, pulseaudio (the daemon and its modules); for
# PipeWire, pipewire, pipewire-pulse, wireplumber and dbus.

set -euo pipefail

usage() {
  echo "usage: $0 start|run DIR [default|other-default|no-source|two-sources]" >&2
  echo "       $0 wait DIR [SECONDS] | env DIR | stop DIR" >&2
  echo "       (CORVANE_AUDIO_SERVER=pulseaudio|pipewire|auto chooses the server)" >&2
  exit 2
}

[[ $# -ge 2 ]] || usage
command=$1
dir=$2
flavour=${3:-default}
case $command in
  start | run)
    case $flavour in
      default | other-default | no-source | two-sources) ;;
      *)
        echo "$0: unknown flavour: $flavour" >&2
        usage
        ;;
    esac
    ;;
  wait | env | stop) ;;
  *) usage ;;
esac

# Only starting makes the folder; the other verbs name one that may not be
# there.
if [[ $command == start || $command == run ]]; then
  mkdir -p "$dir"
fi
dir=$(realpath -m -- "$dir")
runtime="$dir/runtime"
socket="$runtime/pulse/native"
server="unix:$socket"
pid_file="$dir/server.pid"
kind_file="$dir/server"

# sockaddr_un holds 108 bytes with the terminating NUL.
if (( ${#socket} > 107 )); then
  echo "$0: socket path too long for a unix socket: $socket" >&2
  exit 1
fi

installed() {
  local program
  for program in "$@"; do
    command -v "$program" >/dev/null || return 1
  done
}

# The server this run starts: pulseaudio or pipewire.
choose_kind() {
  local wanted=${CORVANE_AUDIO_SERVER:-auto}
  case $wanted in
    pulseaudio)
      installed pulseaudio || { echo "$0: pulseaudio is not installed" >&2; return 1; }
      ;;
    pipewire)
      installed dbus-daemon pipewire wireplumber pipewire-pulse ||
        { echo "$0: pipewire, wireplumber, pipewire-pulse or dbus-daemon is not installed" >&2; return 1; }
      ;;
    auto | "")
      if installed pulseaudio; then
        wanted=pulseaudio
      elif installed dbus-daemon pipewire wireplumber pipewire-pulse; then
        wanted=pipewire
      else
        echo "$0: neither pulseaudio nor pipewire with pipewire-pulse and wireplumber is installed" >&2
        return 1
      fi
      ;;
    *)
      echo "$0: CORVANE_AUDIO_SERVER must be pulseaudio, pipewire or auto, not $wanted" >&2
      return 1
      ;;
  esac
  echo "$wanted"
}

prepare() {
  mkdir -p "$runtime" "$dir/home"
  chmod 700 "$runtime"
  rm -f "$socket"
}

# Clients of the server's own read no user configuration and reach nothing
# else.
private_environment() {
  export XDG_RUNTIME_DIR="$runtime" HOME="$dir/home"
  unset PULSE_SERVER PULSE_SINK PULSE_SOURCE DBUS_SESSION_BUS_ADDRESS DISPLAY \
    XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_HOME PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
}

# The modules of the flavour, one "name arguments" a line; $1 is the null
# source's module and its arguments, without the name.
flavour_modules() {
  local null_source=$1
  case $flavour in
    default)
      echo "module-null-sink sink_name=corvane_null_sink"
      echo "$null_source=corvane_null_source"
      ;;
    other-default)
      echo "module-null-sink sink_name=corvane_null_sink"
      echo "$null_source=corvane_null_source"
      echo "$null_source=corvane_other_source"
      ;;
    no-source) ;;
    two-sources)
      echo "$null_source=corvane_null_source"
      echo "module-null-sink sink_name=corvane_null_sink"
      echo "$null_source=corvane_other_source"
      ;;
  esac
}

# The default sink and source of the flavour, "SINK SOURCE", or nothing.
flavour_defaults() {
  case $flavour in
    default | two-sources) echo "corvane_null_sink corvane_null_source" ;;
    other-default) echo "corvane_null_sink corvane_other_source" ;;
    no-source) ;;
  esac
}

run_pulseaudio() {
  local config="$dir/server.pa" sink source
  {
    echo "load-module module-native-protocol-unix socket=$socket auth-anonymous=1"
    flavour_modules "module-null-source source_name" | sed 's/^/load-module /'
    read -r sink source <<<"$(flavour_defaults)"
    if [[ -n ${sink:-} ]]; then
      echo "set-default-sink $sink"
      echo "set-default-source $source"
    fi
  } >"$config"
  prepare
  private_environment
  exec pulseaudio -n --file="$config" --daemonize=no --system=false \
    --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --high-priority=no --realtime=no --log-target=stderr >>"$dir/pulseaudio.log" 2>&1
}

# PipeWire's daemons, each ended with this process should it die unawares
# (setpriv --pdeathsig), and by its trap otherwise.
daemons=()
stop_daemons() {
  local pid
  for pid in "${daemons[@]+"${daemons[@]}"}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${daemons[@]+"${daemons[@]}"}"; do
    wait "$pid" 2>/dev/null || true
  done
  daemons=()
}

daemon() {  # log name, program and arguments...
  local name=$1
  shift
  setpriv --pdeathsig TERM "$@" >>"$dir/pipewire.log" 2>&1 </dev/null &
  daemons+=($!)
  echo "$name: pid $!" >>"$dir/pipewire.log"
}

# Waits up to 10 s for COMMAND to succeed while every daemon runs.
await() {
  local deadline=$((SECONDS + 10)) pid
  until "$@"; do
    for pid in "${daemons[@]}"; do
      kill -0 "$pid" 2>/dev/null || { echo "a daemon ended at start-up" >>"$dir/pipewire.log"; return 1; }
    done
    (( SECONDS < deadline )) || { echo "gave up waiting for: $*" >>"$dir/pipewire.log"; return 1; }
    sleep 0.02
  done
}

run_pipewire() {
  local staging="$dir/staging" config="$dir/pipewire-pulse.conf" sink source
  prepare
  rm -rf "$staging"
  mkdir -p "$staging" "$dir/home/.config/wireplumber/main.lua.d" \
    "$dir/home/.config/wireplumber/bluetooth.lua.d"
  chmod 700 "$staging"
  private_environment
  : >"$dir/pipewire.log"
  # The machine's own devices stay out of it.
  printf '%s\n' "alsa_monitor.enabled = false" "v4l2_monitor.enabled = false" \
    "libcamera_monitor.enabled = false" \
    >"$dir/home/.config/wireplumber/main.lua.d/60-corvane-no-devices.lua"
  echo "bluez_monitor.enabled = false" \
    >"$dir/home/.config/wireplumber/bluetooth.lua.d/60-corvane-no-devices.lua"
  # pipewire-pulse's own configuration, but for where it listens (a staging
  # socket until everything is in place) and for the fallback sink it adds
  # while there is no other, which would leave no flavour without a sink.
  sed -e '/module-always-sink/d' \
    -e "s|\"unix:native\"|\"unix:$staging/native\"|" \
    /usr/share/pipewire/pipewire-pulse.conf >"$config"

  trap 'stop_daemons; exit 0' TERM INT HUP
  trap 'stop_daemons' EXIT
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  rm -f "$dir/bus"
  daemon dbus dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile
  await test -S "$dir/bus"
  daemon pipewire pipewire
  await test -S "$runtime/pipewire-0"
  daemon wireplumber wireplumber
  daemon pipewire-pulse pipewire-pulse -c "$config"
  local staged="unix:$staging/native"
  await pactl --server="$staged" info >/dev/null 2>&1
  local module
  while read -r module; do
    [[ -n $module ]] || continue
    # shellcheck disable=SC2086
    pactl --server="$staged" load-module $module >/dev/null
  done < <(flavour_modules "module-null-sink media.class=Audio/Source/Virtual channel_map=mono sink_name")
  read -r sink source <<<"$(flavour_defaults)"
  if [[ -n ${sink:-} ]]; then
    pactl --server="$staged" set-default-sink "$sink"
    pactl --server="$staged" set-default-source "$source"
    await defaults_are "$staged" "$sink" "$source"
  fi
  # A rename is atomic: clients find the socket only now, ready.
  mkdir -p "$runtime/pulse"
  chmod 700 "$runtime/pulse"
  mv "$staging/native" "$socket"
  echo ready >>"$dir/pipewire.log"
  # Until a signal, or until a daemon ends (PipeWire's pulse server goes
  # with pipewire), which ends the others too.
  wait -n "${daemons[@]}" || true
  echo "a daemon ended" >>"$dir/pipewire.log"
  stop_daemons
  exit 1
}

defaults_are() {  # server, sink, source
  local info
  info=$(pactl --server="$1" info 2>/dev/null) || return 1
  grep -qx "Default Sink: $2" <<<"$info" && grep -qx "Default Source: $3" <<<"$info"
}

run_server() {
  local kind
  kind=$(choose_kind) || exit 1
  echo "$kind" >"$kind_file"
  if [[ $kind == pipewire ]]; then
    run_pipewire
  else
    run_pulseaudio
  fi
}

# The log of the server that ran last in DIR.
log_file() {
  if [[ $(cat "$kind_file" 2>/dev/null) == pipewire ]]; then
    echo "$dir/pipewire.log"
  else
    echo "$dir/pulseaudio.log"
  fi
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
  tail -n 20 "$(log_file)" >&2 2>/dev/null || true
  return 1
}

# Whether `pid` is what "start" started in this folder: pulseaudio, or this
# script running PipeWire's daemons. A stale file may name a pid that now
# belongs to another program.
started_here() {
  local pid=$1
  [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == */pulseaudio ]] && return 0
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- "$dir"
}

stop_server() {
  [[ -f $pid_file ]] || return 0
  local pid
  pid=$(cat "$pid_file")
  if started_here "$pid" && kill "$pid" 2>/dev/null; then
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
    : >"$dir/launcher.log"
    # setsid: the server outlives this script and is not hit by the
    # terminal's signals; "stop" ends it.
    setsid "$0" run "$dir" "$flavour" </dev/null >>"$dir/launcher.log" 2>&1 &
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
    [[ -d $dir ]] || exit 0
    stop_server
    ;;
esac
