#!/usr/bin/env bash
# Runs the plugin's end-to-end suites and its registration/destruction cycles
# under valgrind's memcheck, in a plain native build (no sanitizer: valgrind
# cannot run sanitized programs):
#   scripts/run-leak-check.sh BUILD_DIR
# Builds plugin_tests, lifecycle_tests and plugin_linux_tests there first
# (the Linux plugin's registrations and engine shutdowns). Passes when the
# suites pass and memcheck reports no error: no byte definitely or
# indirectly lost, and no invalid access or use of uninitialised memory.
# The cycles also run three times over in one process: what is still
# reachable at exit (the process-wide codecs and tables) must not grow with
# them, or something accumulates per plugin that no leak report would name.
# The runs go side by side when there are two cores or more.
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2

cache=$build/CMakeCache.txt
if grep -qE '^CORVANE_SANITIZER:STRING=.+' "$cache" ||
  grep -qE '^CORVANE_FUZZ:BOOL=ON' "$cache"; then
  echo "$build is a sanitizer or fuzz build; give a plain native one" >&2
  exit 2
fi
if grep -qE '^CMAKE_TOOLCHAIN_FILE' "$cache"; then
  echo "$build is a cross build; give a native one" >&2
  exit 2
fi

programs=(plugin_tests lifecycle_tests plugin_linux_tests)
cmake --build "$build" --target "${programs[@]}" >/dev/null ||
  { echo "building ${programs[*]} in $build failed" >&2; exit 1; }

# label, program, arguments
runs=(
  "plugin_tests plugin_tests"
  "lifecycle_tests lifecycle_tests"
  "lifecycle_tests_x3 lifecycle_tests --gtest_repeat=3"
  "plugin_linux_cycles plugin_linux_tests --gtest_filter=LinuxPlugin*"
)

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-leaks.XXXXXX")

# --fair-sched: a worker at interval 0 runs passes back to back, and under
# valgrind's default lock it can starve the test's own thread for minutes.
run_program() {  # label, program, arguments...
  local name=$1 program=$2 start
  shift 2
  start=$(date +%s)
  # GLib's slice allocator would hide its blocks from memcheck.
  G_SLICE=always-malloc valgrind --tool=memcheck --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --error-exitcode=1 \
    --fair-sched=yes \
    --log-file="$work/$name.memcheck" \
    "$build/bin/$program" --gtest_color=no "$@" >"$work/$name.out" 2>&1
  echo $? >"$work/$name.status"
  echo $(($(date +%s) - start)) >"$work/$name.seconds"
}

# Bytes of one kind from the leak summary; 0 when every block was freed.
leak_bytes() {  # memcheck log, kind ("definitely lost", "still reachable", ...)
  local bytes
  bytes=$(sed -n "s/.*$2: \([0-9,]*\) bytes.*/\1/p" "$1" | tail -n 1 | tr -d ,)
  if [ -z "$bytes" ] && grep -q 'All heap blocks were freed' "$1"; then
    bytes=0
  fi
  echo "${bytes:-unknown}"
}

report() {  # name
  local name=$1 status seconds errors definite indirect tests
  status=$(cat "$work/$name.status")
  seconds=$(cat "$work/$name.seconds")
  errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9,]*\) errors.*/\1/p' "$work/$name.memcheck" | tail -n 1 | tr -d ,)
  definite=$(leak_bytes "$work/$name.memcheck" "definitely lost")
  indirect=$(leak_bytes "$work/$name.memcheck" "indirectly lost")
  # With --gtest_repeat the last round's line; the exit status covers all.
  tests=$(grep -E '^\[  PASSED  \]|^\[  FAILED  \] [0-9]+ test' "$work/$name.out" | tail -n 1)
  printf '%-18s %s | definitely lost %s bytes, indirectly lost %s bytes, %s memcheck errors, %s s\n' \
    "$name" "$tests" "$definite" "$indirect" "${errors:-unknown}" "$seconds"
  if [ "$status" -eq 0 ] && [ "${errors:-1}" = 0 ] && [ "$definite" = 0 ] &&
    [ "$indirect" = 0 ]; then
    return 0
  fi
  grep -E '^\[  FAILED  \]' "$work/$name.out" | head -n 20
  grep -E -A 12 'definitely lost in|indirectly lost in|Invalid (read|write|free)|uninitialised|Mismatched' \
    "$work/$name.memcheck" | head -n 60
  echo "  memcheck log: $work/$name.memcheck, test output: $work/$name.out"
  return 1
}

names=()
pids=()
for entry in "${runs[@]}"; do
  read -r -a words <<<"$entry"
  names+=("${words[0]}")
  if [ "$(nproc)" -ge 2 ]; then
    run_program "${words[@]}" &
    pids+=($!)
  else
    run_program "${words[@]}"
  fi
done
for pid in "${pids[@]+"${pids[@]}"}"; do
  wait "$pid"
done

failed=0
for name in "${names[@]}"; do
  report "$name" || failed=1
done

once=$(leak_bytes "$work/lifecycle_tests.memcheck" "still reachable")
thrice=$(leak_bytes "$work/lifecycle_tests_x3.memcheck" "still reachable")
if [ "$once" = "$thrice" ] && [ "$once" != unknown ]; then
  echo "still reachable at exit: $once bytes after one round of cycles, $thrice after three"
else
  echo "still reachable at exit grows with the cycles: $once bytes after one round, $thrice after three"
  failed=1
fi

if [ "$failed" -ne 0 ]; then
  echo "leak check failed; logs kept in $work"
  exit 1
fi
rm -rf "$work"
