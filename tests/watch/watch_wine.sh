#!/usr/bin/env bash
# corvane-watch.exe under Wine: --help, --list (the Windows build adds no
# Linux names), a bad option, --sessions (whose answer comes through the
# plugin's message window) and --sessions --camera on a consent store
# written in the prefix's registry. Only standard output is checked, and
# corvane-watch's own lines on standard error, since Wine writes its own
# notes there too.
#
#   watch_wine.sh WINE_RUN WATCH_EXE
set -uo pipefail

[[ $# -eq 2 ]] || { echo "usage: $0 WINE_RUN WATCH_EXE" >&2; exit 2; }
wine_run=$1
watch=$2
out=$(mktemp) || exit 1
err=$(mktemp) || exit 1

fail() {
  echo "FAIL: $*" >&2
  echo "---- output" >&2
  cat "$out" >&2
  exit 1
}

# Bounded: a Wine that hangs fails the test instead of holding it up.
run() { timeout -k 5 60 bash "$wine_run" "$watch" "$@" >"$out" 2>"$err"; }
# What corvane-watch itself said on standard error.
said() { grep -a '^corvane-watch: ' "$err" | tr -d '\r'; }
lines() { tr -d '\r' <"$out"; }

# The user's consent store, which Wine does not create: the key above it
# belongs to the suites that write it, one at a time (the ctest resource
# lock wine_consent_store), in the build's own prefix.
store='HKCU\Software\Microsoft\Windows\CurrentVersion\CapabilityAccessManager'
webcam="$store\ConsentStore\webcam"
reg() {
  CORVANE_WINE_BUILD_DIR=$(dirname "$watch") timeout -k 5 60 bash "$wine_run" reg "$@" >/dev/null 2>&1
}
remove_store() { reg query "$store" && reg delete "$store" /f; }
watcher=
stop_watcher() {
  [[ -n $watcher ]] || return 0
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
}
trap 'stop_watcher; remove_store; rm -f "$out" "$err"' EXIT

run --help || fail "--help exited with $?"
[[ $(head -n 1 "$out" | tr -d '\r') == "usage: corvane-watch "* ]] || fail "--help printed no usage"

run --list --json --add pacat=Recorder || fail "--list exited with $?"
tr -d '\r' <"$out" >"$out.lines" && mv "$out.lines" "$out"
for line in '{"bundleId":"Zoom.exe","displayName":"Zoom"}' \
  '{"bundleId":"Teams.exe","displayName":"Microsoft Teams"}' \
  '{"bundleId":"pacat","displayName":"Recorder"}'; do
  grep -qxF -- "$line" "$out" || fail "--list --json lacks $line"
done
(($(wc -l <"$out") == 15)) || fail "--list --json: 14 defaults and 1 added, no Linux names"

run --list || fail "plain --list exited with $?"
grep -qE '^Zoom\.exe +Zoom'$'\r''?$' "$out" || fail "plain --list lacks Zoom.exe"

run --interval 0
status=$?
((status == 2)) || fail "--interval 0 exited with $status"

# Whatever Wine's audio has to say (here no microphone, or none that can
# be read), the plugin's answer comes.
run --sessions
status=$?
if ((status == 0)); then
  [[ $(lines | head -n 1) =~ ^(no\ capture\ sessions\ on\ the\ default\ microphone|PID\ +STATE\ ) ]] ||
    fail "--sessions printed: $(lines)"
else
  ((status == 1)) || fail "--sessions exited with $status: $(said)"
  [[ $(said | head -n 1) == "corvane-watch: cannot reach the audio service" ]] ||
    fail "--sessions said: $(said)"
fi

remove_store
run --sessions --camera --json || fail "--sessions --camera --json without a store exited with $?: $(said)"
[[ $(lines) == "[]" ]] || fail "--sessions --camera --json without a store printed: $(lines)"

# use APP [STOP]: the app's key as Windows records a use that began and,
# with STOP, ended. Desktop apps are named by their program's path.
use() {
  reg add "$webcam\\$1" /v LastUsedTimeStart /t REG_QWORD /d 133500000000000000 /f &&
    reg add "$webcam\\$1" /v LastUsedTimeStop /t REG_QWORD /d "${2:-0}" /f ||
    fail "cannot write $1 in the consent store"
}
use 'NonPackaged\C:#Program Files#Zoom#bin#ZOOM.EXE'
use 'NonPackaged\C:#Tools#cheese.exe'
use 'NonPackaged\C:#Old#Teams.exe' 133500000000000001
use 'NonPackaged\C:#build#CORVANE-WATCH.EXE'
use 'Microsoft.WindowsCamera_8wekyb3d8bbwe'
# By name, as Windows compares names: ZOOM.EXE is the table's Zoom.exe,
# CHEESE.exe the ignored cheese.exe, and CORVANE-WATCH.EXE this program;
# no process or camera, which the store does not name; Teams has stopped.
run --sessions --camera --json --ignore CHEESE.exe || fail "--sessions --camera --json exited with $?: $(said)"
expected='[
  {"pid":null,"processName":"CORVANE-WATCH.EXE","device":null,"appBundleId":null,"appDisplayName":null},
  {"pid":null,"processName":"Microsoft.WindowsCamera_8wekyb3d8bbwe","device":null,"appBundleId":"Microsoft.WindowsCamera_8wekyb3d8bbwe","appDisplayName":"Microsoft.WindowsCamera_8wekyb3d8bbwe"},
  {"pid":null,"processName":"ZOOM.EXE","device":null,"appBundleId":"Zoom.exe","appDisplayName":"Zoom"},
  {"pid":null,"processName":"cheese.exe","device":null,"appBundleId":null,"appDisplayName":null}
]'
[[ $(lines) == "$expected" ]] || fail "--sessions --camera --json printed: $(lines)"
run --sessions --camera || fail "--sessions --camera exited with $?: $(said)"
[[ $(lines | head -n 1) =~ ^PID\ +PROCESS\ +DEVICE\ +APP$ ]] || fail "--sessions --camera heading: $(lines)"
[[ $(lines | sed -n 4p | tr -s ' ') == "- ZOOM.EXE - Zoom (Zoom.exe)" ]] || fail "--sessions --camera printed: $(lines)"

# The watch: a use each, and an end as soon as the store records it.
# Emptied first: the redirection of a background command empties its file
# only once that command runs, maybe after the first look at the lines.
: >"$out"
: >"$err"
timeout -k 5 60 bash "$wine_run" "$watch" --camera --json --interval 60 >>"$out" 2>>"$err" &
watcher=$!
has_lines() { (($(lines | wc -l) >= $1)); }
wait_lines() {  # N: at least N lines within 20 s
  local tries
  for ((tries = 0; tries < 200; tries++)); do
    has_lines "$1" && return
    sleep 0.1
  done
  return 1
}
wait_lines 3 || fail "not three camera_started within 20 s"
for app in '"Microsoft.WindowsCamera_8wekyb3d8bbwe","appDisplayName":"Microsoft.WindowsCamera_8wekyb3d8bbwe"' \
  '"Zoom.exe","appDisplayName":"Zoom"' '"cheese.exe","appDisplayName":"cheese.exe"'; do
  (($(lines | grep -cE "^\{\"type\":\"camera_started\",\"appBundleId\":$app,\"timestamp\":[0-9]+\}$") == 1)) ||
    fail "not one camera_started of $app"
done
use 'NonPackaged\C:#Tools#cheese.exe' 133500000000000009
wait_lines 4 || fail "no camera_ended within 20 s of cheese's end"
[[ $(lines | sed -n 4p) =~ ^\{\"type\":\"camera_ended\",\"appBundleId\":\"cheese.exe\",\"appDisplayName\":\"cheese.exe\",\"timestamp\":[0-9]+\}$ ]] ||
  fail "line 4 is not cheese's camera_ended"
said | grep -qF "who uses a camera" || fail "the banner does not name the camera: $(said)"
kill -INT "$watcher"
wait "$watcher"
status=$?
watcher=
((status == 0)) || fail "the watch exited with $status after SIGINT"
echo PASS
