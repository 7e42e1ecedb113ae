#!/usr/bin/env bash
# corvane-watch.exe under Wine: --help, --list (the Windows build adds no
# Linux names) and a bad option. Only standard output is checked, since
# Wine writes its own notes to standard error.
#
#   watch_wine.sh WINE_RUN WATCH_EXE
set -uo pipefail

[[ $# -eq 2 ]] || { echo "usage: $0 WINE_RUN WATCH_EXE" >&2; exit 2; }
wine_run=$1
watch=$2
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "---- output" >&2
  cat "$out" >&2
  exit 1
}

# Bounded: a Wine that hangs fails the test instead of holding it up.
run() { timeout -k 5 60 bash "$wine_run" "$watch" "$@" >"$out" 2>/dev/null; }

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
echo PASS
