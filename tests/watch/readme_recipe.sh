#!/usr/bin/env bash
# README's "Trying it without a desktop session" as a new user meets it: the
# sh block under that heading, taken from README.md as it stands, run with
# bash in a fresh copy of the repository's files (so nothing built here is
# reused: it installs what it needs and builds build/watch itself), must
# print the recorder's start and then its end, and leave nothing running.
#
#   readme_recipe.sh [SECONDS]   deadline for the whole block (default 900)
#
# Exits 0 when it passes, 1 when it fails, and 77 (skip) only when no
# private server (scripts/pulse-test-server.sh) can start here (with CI set, and not "0" or "false",
# that fails too). Run by scripts/test.sh, not by ctest: it builds a
# configuration of its own.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-900}
heading='### Trying it without a desktop session'

# Short, for the unix socket of the server the block starts under it.
work=$(mktemp -d /tmp/cw-recipe.XXXXXX) || exit 1
copy=$work/corvane
block=$work/block.sh
out=$work/out
group=""

# Everything the block starts but its server runs in the block's process
# group; the server (a session of its own) lives in a folder under the
# TMPDIR the block is given.
stop_leftovers() {
  local dir
  if [[ -n $group ]] && kill -0 -- "-$group" 2>/dev/null; then
    kill -TERM -- "-$group" 2>/dev/null
    sleep 1
    kill -KILL -- "-$group" 2>/dev/null
  fi
  for dir in "$work"/tmp/corvane-pa.*; do
    [[ -d $dir ]] && bash "$root/scripts/pulse-test-server.sh" stop "$dir"
  done
}
cleanup() {
  stop_leftovers
  rm -rf "$work"
}
trap cleanup EXIT
trap 'fail "interrupted"' INT TERM HUP

fail() {
  echo "FAIL (README recipe): $*" >&2
  if [[ -s $out ]]; then
    echo "---- the block's output (last 40 lines)" >&2
    tail -n 40 "$out" >&2
  fi
  exit 1
}

skip_without_server() {
  if [[ -n ${CI:-} && $CI != 0 && $CI != false ]]; then
    fail "CI is set, so a private server must start: $*"
  fi
  echo "SKIP (README recipe): $*"
  exit 77
}

# The first sh block of the section, up to its closing fence; none if the
# section ends first.
awk -v heading="$heading" '
  $0 == heading { section = 1; next }
  section && !inside && /^#+ / { exit }
  section && !inside && $0 == "```sh" { inside = 1; next }
  inside && $0 == "```" { exit }
  inside { print }
' "$root/README.md" >"$block"
[[ -s $block ]] || fail "README.md has no sh block under \"$heading\""

# The server script picks the server that it can start here.
command -v parecord >/dev/null || skip_without_server "parecord is not installed"
bash "$root/scripts/pulse-test-server.sh" start "$work/probe" >/dev/null 2>&1 ||
  skip_without_server "a private server does not start here"
bash "$root/scripts/pulse-test-server.sh" stop "$work/probe"

# The files a clone would have, as they are now in this checkout (edits not
# yet committed included), without anything built.
mkdir -p "$copy" "$work/tmp" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" &&
    git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do
      [[ -e $f || -L $f ]] && printf '%s\0' "$f"
    done | tar --null --no-recursion -T - -cf -) | tar -xf - -C "$copy" ||
    fail "copying the repository's files"
else
  tar --exclude='./build' --exclude='./build-*' -C "$root" -cf - . |
    tar -xf - -C "$copy" || fail "copying the repository's files"
fi

echo "running README's block in $copy (it builds corvane-watch)"
began=$SECONDS
# A process group of its own (job control on), so that whatever the block
# leaves running can be found; clients reach only the block's own server and
# read no user configuration.
set -m
(
  cd "$copy" || exit 1
  export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work/tmp
  unset PULSE_SERVER PULSE_SINK PULSE_SOURCE DBUS_SESSION_BUS_ADDRESS DISPLAY
  exec bash "$block"
) </dev/null >"$out" 2>&1 &
group=$!
set +m

deadline=$((SECONDS + seconds))
while kill -0 "$group" 2>/dev/null && ((SECONDS < deadline)); do
  sleep 0.2
done
kill -0 "$group" 2>/dev/null && fail "the block did not finish within $seconds s"
wait "$group"
status=$?
echo "the block took $((SECONDS - began)) s and exited $status"

# Its watcher's output still drains through tee for a moment.
for _ in $(seq 50); do
  kill -0 -- "-$group" 2>/dev/null || break
  sleep 0.1
done
kill -0 -- "-$group" 2>/dev/null && {
  pgrep -a -g "$group" >&2
  fail "the block left these running"
}
group=""
for dir in "$work"/tmp/corvane-pa.*; do
  [[ -d $dir ]] && fail "the block left its server's folder $dir"
done

awk '
  /started Recorder \(pacat\)/ && !started { started = NR }
  /ended Recorder \(pacat\)/ && started { ended = NR }
  END { exit !(started && ended) }
' "$out" || fail "no \"started Recorder (pacat)\" followed by \"ended Recorder (pacat)\""
grep -E 'started Recorder \(pacat\)|ended Recorder \(pacat\)' "$out"
echo "PASS (README recipe)"
