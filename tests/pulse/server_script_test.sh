#!/usr/bin/env bash
# scripts/pulse-test-server.sh refuses what it does not know, and its verbs
# that start nothing (stop, env, wait, an unknown one) leave a folder that
# is not there as it is: not there. Starts no server.
#
#   server_script_test.sh SERVER_SCRIPT
set -uo pipefail

[[ $# -eq 1 ]] || { echo "usage: $0 SERVER_SCRIPT" >&2; exit 2; }
script=$1
work=$(mktemp -d /tmp/cw-pts.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

# expect STATUS ARGS...: the script exits with STATUS and makes no folder.
expect() {
  local status=$1 dir=$work/missing
  shift
  timeout 20 bash "$script" "${@//DIR/$dir}" >"$work/out" 2>"$work/err"
  local got=$?
  if ((got != status)); then
    echo "FAIL: $* exited $got, not $status: $(cat "$work/err")" >&2
    failures=$((failures + 1))
  fi
  if [[ -e $dir ]]; then
    echo "FAIL: $* made $dir" >&2
    failures=$((failures + 1))
    rm -rf "$dir"
  fi
}

expect 0 stop DIR
expect 0 env DIR
expect 1 wait DIR 0
expect 2 bogus DIR
expect 2 start DIR no-such-flavour
expect 2 run DIR no-such-flavour
expect 2 stop

timeout 20 bash "$script" env "$work/missing" >"$work/out" 2>/dev/null
[[ $(cat "$work/out") == "PULSE_SERVER=unix:$work/missing/runtime/pulse/native" ]] ||
  { echo "FAIL: env printed: $(cat "$work/out")" >&2; failures=$((failures + 1)); }

# A server nobody knows is refused before anything starts.
CORVANE_AUDIO_SERVER=no-such-server timeout 20 bash "$script" run "$work/server" >/dev/null 2>"$work/err"
status=$?
if ((status == 0)) || ! grep -q "CORVANE_AUDIO_SERVER must be" "$work/err"; then
  echo "FAIL: CORVANE_AUDIO_SERVER=no-such-server: exit $status: $(cat "$work/err")" >&2
  failures=$((failures + 1))
fi

((failures == 0)) || exit 1
echo PASS
