#!/usr/bin/env bash
# Sets up the machine, builds every configuration once and runs every test of
# both builds:
#   build/native-asan     native, AddressSanitizer + UndefinedBehaviorSanitizer
#                         (LeakSanitizer included): every native suite
#   build/native-tsan     native, ThreadSanitizer: the threaded suites, the
#                         stress run, the PulseAudio suite, the Linux camera
#                         probe's, the Linux plugin and the Linux embedding's
#                         stand-in
#   build/windows         mingw-w64 cross build: every Windows suite under wine64
#   build/app-build       the plugin built as a Flutter Windows app's build
#                         builds it (tests/app_build), its runner under wine64
#   build/app-build-linux the same for a Flutter Linux app
#                         (tests/app_build_linux), its runner natively
#   build/fuzz            clang + libFuzzer: the fuzz targets, for a bounded time
#   build/native-release  native release: the valgrind leak check and a short
#                         benchmark run
# The real-server suites (tests/pulse, the Linux plugin's and corvane-watch's
# end-to-end tests) of native-asan and native-tsan run a second time, beside
# the others, on a private PipeWire server (CORVANE_AUDIO_SERVER=pipewire)
# where PulseAudio's daemon, which the first run takes, is installed too;
# and, in a fresh copy of the repository, README's recipe for a machine
# without a desktop session (tests/watch/readme_recipe.sh).
# Ends with one line "total: N passed, N failed" and exits non-zero on any
# failure.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh || { echo "setup failed"; exit 1; }

# Wine's server and libpulse (where XDG_RUNTIME_DIR is not set, as on CI)
# make folders in the temporary directory that outlive them: the run has a
# temporary directory of its own, removed at the end.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvane-test.XXXXXX") || exit 1
trap 'rm -rf "$run_tmp"' EXIT
export TMPDIR=$run_tmp

jobs=$(nproc)
logs=$root/build/logs
mkdir -p "$logs"
passed=0
failed=0
failures=()

note() { printf '\n==== %s\n' "$*"; }

record() {  # name, exit status
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$1")
  fi
}

configure_and_build() {  # dir, targets (space separated, empty = all), cmake args...
  local dir=$1 targets=$2
  shift 2
  note "build $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >"$logs/$(basename "$dir")-configure.log" 2>&1 ||
    { cat "$logs/$(basename "$dir")-configure.log"; return 1; }
  if [ -n "$targets" ]; then
    # shellcheck disable=SC2086
    cmake --build "$dir" -j "$jobs" --target $targets
  else
    cmake --build "$dir" -j "$jobs"
  fi
}

# ctest's summary line in a configuration's log; empty when there is none.
ctest_summary() {  # name
  grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/$1-ctest.log" 2>/dev/null | tail -n 1
}

# Runs one configuration's suites and says so when they are done, while the
# others may still run; the log is counted afterwards.
run_ctest() {  # name, dir, ctest args...
  local name=$1 dir=$2 began=$SECONDS line
  shift 2
  (cd "$dir" && ctest --output-on-failure --timeout 300 "$@") >"$logs/$name-ctest.log" 2>&1
  line=$(ctest_summary "$name")
  echo "$name: done in $((SECONDS - began)) s: ${line:-no summary, see $logs/$name-ctest.log}"
}

# What each failed test said about its failure (ctest's --output-on-failure
# block, its failure lines with some context), so that a run whose logs are
# gone still tells why.
failure_details() {  # log
  awk '
    / Test +#[0-9]+: .*\*\*\*/ { name = $4; inside = 1; print "---- " name; next }
    /^ *Start +[0-9]+: / || / Test +#[0-9]+: / || /tests passed, / { inside = 0 }
    inside { print }
  ' "$1" | grep -E -A6 '^---- |Failure$|FAIL|[Ff]ailed|Error|error:|Sanitizer|Which is|Expected' |
    grep -v '^--$' | head -n 120
}

# ctest's own counts join the total; a run with no summary (a crash of ctest
# itself, a build that never happened) counts as one failure.
count_ctest() {  # name
  local name=$1 log=$logs/$1-ctest.log line total fails
  line=$(ctest_summary "$name")
  note "$name"
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    failures+=("$name tests (no summary)")
    tail -n 40 "$log" 2>/dev/null
    return
  fi
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  fails=$(sed -E 's/.*tests passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - fails))
  failed=$((failed + fails))
  if [ "$fails" -ne 0 ]; then
    failures+=("$name tests")
    sed -n '/The following tests FAILED/,$p' "$log"
    failure_details "$log"
  fi
  echo "$line"
}

build_status=0
configure_and_build build/native-asan "" -DCMAKE_BUILD_TYPE=Debug \
  -DCORVANE_SANITIZER=address -DCORVANE_BENCH=OFF || build_status=1
record "build native-asan" $build_status; s_asan=$build_status; build_status=0

configure_and_build build/native-tsan "monitor_tests plugin_tests stress_tests host_linux_tests pulse_tests camera_linux_tests plugin_linux_tests" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZER=thread -DCORVANE_BENCH=OFF || build_status=1
record "build native-tsan" $build_status; s_tsan=$build_status; build_status=0

configure_and_build build/windows "" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" || build_status=1
record "build windows" $build_status; s_win=$build_status; build_status=0

# The app's build is its own project (tests/app_build), at the app's
# settings and in Debug, as `flutter run` builds.
note "build build/app-build"
{ cmake -S tests/app_build -B build/app-build -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >"$logs/app-build-configure.log" 2>&1 ||
    { cat "$logs/app-build-configure.log"; false; }; } &&
  cmake --build build/app-build -j "$jobs" || build_status=1
record "build app-build" $build_status; s_app=$build_status; build_status=0

# The Linux app's build as `flutter build linux` configures it: clang, in
# Release. CMake reads CC and CXX into a new cache only, so a folder that an
# earlier run configured with another compiler starts afresh.
note "build build/app-build-linux"
grep -qs '^CMAKE_CXX_COMPILER:.*/clang++$' build/app-build-linux/CMakeCache.txt ||
  rm -rf build/app-build-linux
{ CC=clang CXX=clang++ cmake -S tests/app_build_linux -B build/app-build-linux -G Ninja \
    -DCMAKE_BUILD_TYPE=Release >"$logs/app-build-linux-configure.log" 2>&1 ||
    { cat "$logs/app-build-linux-configure.log"; false; }; } &&
  cmake --build build/app-build-linux -j "$jobs" || build_status=1
record "build app-build-linux" $build_status; s_app_linux=$build_status; build_status=0

# Only what runs from it: the leak check's programs and the benchmarks.
configure_and_build build/native-release \
  "plugin_tests lifecycle_tests plugin_linux_tests corvane_bench" \
  -DCMAKE_BUILD_TYPE=Release || build_status=1
record "build native-release" $build_status; s_rel=$build_status; build_status=0

if [ -d fuzz ]; then
  CC=clang CXX=clang++ configure_and_build build/fuzz "" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_FUZZ=ON -DCORVANE_BENCH=OFF || build_status=1
  record "build fuzz" $build_status; s_fuzz=$build_status; build_status=0
fi

# The suites of the three configurations run side by side: most of their
# time is spent waiting (Wine, the audio server, worker intervals).
note "tests: native-asan, native-tsan and windows in parallel"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# A configuration that did not build leaves no log, rather than the last run's.
rm -f "$logs"/{native-asan,native-tsan,windows,native-asan-pipewire,native-tsan-pipewire}-ctest.log
# The suites that start an audio server take PulseAudio's daemon where it is
# installed (pulse-test-server.sh), and run once more on PipeWire where it
# is too.
server_suites='^(pulse_tests|plugin_linux_tests|watch_.*)$'
no_server_suites='^watch_(tests|list|bad_options)$'
pipewire_too=0
command -v pulseaudio >/dev/null && command -v pipewire-pulse >/dev/null && pipewire_too=1
pids=()
[ "$s_asan" -eq 0 ] && { run_ctest native-asan build/native-asan -j "$jobs" & pids+=($!); }
[ "$s_tsan" -eq 0 ] && { run_ctest native-tsan build/native-tsan -j "$jobs" \
  -R '^(monitor_tests|plugin_tests|stress_tests|host_linux_tests|pulse_tests|camera_linux_tests|plugin_linux_tests)$' & pids+=($!); }
[ "$s_win" -eq 0 ] && { run_ctest windows build/windows -j "$jobs" & pids+=($!); }
if [ "$pipewire_too" -eq 1 ]; then
  [ "$s_asan" -eq 0 ] && { CORVANE_AUDIO_SERVER=pipewire run_ctest native-asan-pipewire build/native-asan \
    -j "$jobs" -R "$server_suites" -E "$no_server_suites" & pids+=($!); }
  [ "$s_tsan" -eq 0 ] && { CORVANE_AUDIO_SERVER=pipewire run_ctest native-tsan-pipewire build/native-tsan \
    -j "$jobs" -R '^(pulse_tests|plugin_linux_tests)$' & pids+=($!); }
fi
for pid in "${pids[@]+"${pids[@]}"}"; do wait "$pid"; done
count_ctest native-asan
count_ctest native-tsan
count_ctest windows
if [ "$pipewire_too" -eq 1 ]; then
  count_ctest native-asan-pipewire
  count_ctest native-tsan-pipewire
fi

if [ "$s_app" -eq 0 ]; then
  note "app build: the runner under wine64 and the plugin DLL's exports"
  # The Windows suites' prefix is set up by now; a fresh one costs seconds.
  prefix=$root/build/windows/wineprefix
  [ -d "$prefix" ] || prefix=$root/build/app-build/wineprefix
  WINEPREFIX=$prefix bash tests/app_build/run_check.sh build/app-build \
    x86_64-w64-mingw32-objdump
  record "app build" $?
fi

if [ "$s_app_linux" -eq 0 ]; then
  note "Linux app build: the runner from its bundle and the plugin library's exports"
  bash tests/app_build_linux/run_check.sh build/app-build-linux
  record "linux app build" $?
fi

if [ -d fuzz ] && [ "${s_fuzz:-1}" -eq 0 ] && [ -f scripts/run-fuzzers.sh ]; then
  note "fuzzers"
  # What a failed run keeps outlives this script's own temporary folder.
  TMPDIR=$logs bash scripts/run-fuzzers.sh build/fuzz; record "fuzzers" $?
fi

if [ "$s_rel" -eq 0 ] && [ -f scripts/run-leak-check.sh ]; then
  note "leak check (valgrind memcheck)"
  TMPDIR=$logs bash scripts/run-leak-check.sh build/native-release; record "leak check" $?
fi

if [ "$s_rel" -eq 0 ] && [ -x build/native-release/bin/corvane_bench ]; then
  note "benchmarks (short run, figures are not checked)"
  # The service-return benchmark waits out real outages of seconds.
  build/native-release/bin/corvane_bench --benchmark_min_time=0.01 \
    --benchmark_filter=-ServiceReturn >"$logs/bench.log" 2>&1
  status=$?; tail -n 30 "$logs/bench.log"; record "benchmarks" $status
fi

if [ -f scripts/check-dart.sh ]; then
  note "Dart syntax check"
  bash scripts/check-dart.sh; record "dart syntax check" $?
fi

note "README's recipe without a desktop session, in a fresh copy"
# It builds corvane-watch again from nothing, as a new clone does.
bash tests/watch/readme_recipe.sh
status=$?
# 77: no PulseAudio server can start here, and CI is not set.
[ "$status" -eq 77 ] && status=0
record "readme recipe" $status
if [ "$pipewire_too" -eq 1 ]; then
  note "README's recipe on a private PipeWire server, in a fresh copy"
  CORVANE_AUDIO_SERVER=pipewire bash tests/watch/readme_recipe.sh
  status=$?
  [ "$status" -eq 77 ] && status=0
  record "readme recipe on PipeWire" $status
fi

note "summary"
for f in "${failures[@]+"${failures[@]}"}"; do echo "failed: $f"; done
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
