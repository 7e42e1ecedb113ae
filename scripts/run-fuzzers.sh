#!/usr/bin/env bash
# Runs each libFuzzer target of a CORVANE_FUZZ build for a bounded time:
#   scripts/run-fuzzers.sh BUILD_DIR
# The step takes 60 s when CI is set, 10 s otherwise (CORVANE_FUZZ_SECONDS
# overrides both), in two phases of half of it each. The targets of a phase
# run side by side when there are two cores or more, else one after the
# other, each for the phase's time.
# Exits non-zero on any finding (crash, sanitizer report, broken invariant,
# leak, timeout, out-of-memory) and prints, per target, how many inputs it
# executed.
#
# Each run starts from a copy of the committed seeds in a temporary
# directory, and writes its findings there too, so the repository never
# changes. The directory is removed when every target passes and kept, with
# its path printed, when one fails.
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -n "${CORVANE_FUZZ_SECONDS:-}" ]; then
  seconds=$CORVANE_FUZZ_SECONDS
elif [ -n "${CI:-}" ] && [ "${CI}" != "false" ] && [ "${CI}" != "0" ]; then
  seconds=60
else
  seconds=10
fi

# phase, target, seed folders under fuzz/corpus (comma-separated),
# libFuzzer options.
#  codec_fuzzer: a few kilobytes reach every size form (one, two and four
#    bytes) and nesting to the depth bound.
#  channel_fuzzer: a step is a few bytes, so a kilobyte is a long session.
#    Hit counts are not used as coverage: a monitor at interval 0 runs passes
#    back to back on its worker, so counts differ from run to run of one
#    input, and counting them fills the corpus with noise at a tenth of the
#    speed. For the same reason the plain (non-entropic) schedule is used.
#  differential_fuzzer: the same steps to both embeddings, so the same
#    options, from the channel seeds and its own. It has a phase of its own:
#    side by side on two cores, its two workers and channel_fuzzer's one,
#    each running passes back to back, held channel_fuzzer to a sixth of
#    its speed alone and this one to a half.
targets=(
  "1 codec_fuzzer codec -max_len=4096"
  "1 channel_fuzzer channel -max_len=1024 -use_counters=0 -entropic=0"
  "2 differential_fuzzer channel,differential -max_len=1024 -use_counters=0 -entropic=0"
)
phases=2
phase_seconds=$((seconds / phases > 0 ? seconds / phases : 1))

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# GLib's slice allocator would hide the Linux embedding's blocks from
# AddressSanitizer.
export G_SLICE=always-malloc

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-fuzz.XXXXXX")

run_target() {  # name, seeds, options...
  local name=$1 seeds=$2 folder
  shift 2
  local dir=$work/$name
  mkdir -p "$dir/corpus" "$dir/findings"
  for folder in ${seeds//,/ }; do
    cp "$root/fuzz/corpus/$folder/"* "$dir/corpus/"
  done
  # A hang inside one input is a finding too: -timeout bounds each input,
  # the outer timeout the whole run should libFuzzer itself stall.
  timeout --kill-after=10 $((phase_seconds + 120)) \
    "$build/bin/$name" "$@" -max_total_time="$phase_seconds" -timeout=20 \
    -print_final_stats=1 -artifact_prefix="$dir/findings/" "$dir/corpus" \
    >"$dir/log" 2>&1
}

report() {  # name, exit status
  local name=$1 status=$2 dir=$work/$1 runs rate added
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log")
  added=$(sed -n 's/^stat::new_units_added: *//p' "$dir/log")
  if [ "$status" -eq 0 ] && [ -n "$runs" ] && [ -z "$(ls -A "$dir/findings")" ]; then
    printf '%-19s %10s inputs executed in %s s (%s/s), %s new inputs kept: no finding\n' \
      "$name" "$runs" "$phase_seconds" "$rate" "$added"
    return 0
  fi
  printf '%-19s FAILED (exit status %s, %s inputs executed)\n' "$name" "$status" "${runs:-no}"
  grep -E 'ERROR|SUMMARY|_fuzzer: |Test unit written|deadly signal|timeout|out-of-memory' "$dir/log" | head -n 20
  echo "  full log: $dir/log"
  for finding in "$dir/findings/"*; do
    [ -e "$finding" ] || continue
    echo "  finding: $finding (replay: $build/bin/$name $finding)"
    # Its bytes, for when the folder is gone (a CI machine's): replay with
    # base64 -d >finding and the command above.
    if [ "$(stat -c %s "$finding")" -le 4096 ]; then
      echo "  its bytes, base64:"
      base64 -w 76 "$finding" | sed 's/^/    /'
    fi
  done
  return 1
}

names=()
statuses=()
for phase in $(seq 1 "$phases"); do
  pids=()
  for entry in "${targets[@]}"; do
    read -r -a words <<<"$entry"
    [ "${words[0]}" = "$phase" ] || continue
    names+=("${words[1]}")
    if [ "$(nproc)" -ge 2 ]; then
      run_target "${words[@]:1}" &
      pids+=($!)
    else
      run_target "${words[@]:1}"
      statuses+=($?)
    fi
  done
  for pid in "${pids[@]+"${pids[@]}"}"; do
    wait "$pid"
    statuses+=($?)
  done
done

failed=0
for i in "${!names[@]}"; do
  report "${names[$i]}" "${statuses[$i]}" || failed=1
done

if [ "$failed" -ne 0 ]; then
  echo "fuzzing found a problem; logs and findings kept in $work"
  exit 1
fi
rm -rf "$work"
