#!/bin/sh
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer) and runs each of them for a bounded time, starting from its seed
# corpus in fuzz/corpus/<target> and the inputs that once failed in
# fuzz/regressions/<target>. Every regression input is replayed first.
# Any finding (crash, sanitizer report, failed check, leak, timeout, memory
# beyond the limit) fails the script; the input is kept in the work folder.
#
# Usage: scripts/fuzz.sh [seconds per target (default 30)] [target ...]
#   FUZZ_BUILD   build folder (default build-fuzz)
#   FUZZ_JOBS    targets run at the same time (default 4)
#   FUZZ_WORK    folder for the growing corpora and findings (default a fresh one)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_PER_TARGET=${1:-30}
[ $# -gt 0 ] && shift
BUILD=${FUZZ_BUILD:-$ROOT/build-fuzz}
JOBS=${FUZZ_JOBS:-4}
WORK=${FUZZ_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/quorvel_fuzz.XXXXXX")}
TARGETS=${*:-"matrix_block data_files block_reader model_file features_file structure_files normbound_core dendrix_train dendrix_classify"}

CXX_FUZZ=${CXX_FUZZ:-clang++}
CC_FUZZ=${CC_FUZZ:-clang}
cmake -S "$ROOT/fuzz" -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DCMAKE_C_COMPILER="$CC_FUZZ" >/dev/null
cmake --build "$BUILD" -j "$JOBS" >/dev/null

# Leaks count as findings; undefined behaviour stops the run.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
FLAGS="-rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -max_len=4096 -print_final_stats=1"

mkdir -p "$WORK"
status=0
for t in $TARGETS; do
  bin="$BUILD/fuzz_$t"
  reg="$ROOT/fuzz/regressions/$t"
  if [ -d "$reg" ] && [ -n "$(ls -A "$reg" 2>/dev/null)" ]; then
    if ! "$bin" $FLAGS "$reg"/* >"$WORK/$t.replay.log" 2>&1; then
      echo "fuzz: $t fails on its regression corpus (log: $WORK/$t.replay.log)"
      tail -n 30 "$WORK/$t.replay.log"
      status=1
    fi
  fi
done
[ "$SECONDS_PER_TARGET" -gt 0 ] || exit $status

# The timed runs, JOBS at a time.
run_one() {
  t=$1
  mkdir -p "$WORK/$t/corpus" "$WORK/$t/findings"
  dirs="$WORK/$t/corpus $ROOT/fuzz/corpus/$t"
  [ -d "$ROOT/fuzz/regressions/$t" ] && dirs="$dirs $ROOT/fuzz/regressions/$t"
  if "$BUILD/fuzz_$t" $FLAGS -max_total_time="$SECONDS_PER_TARGET" \
      -artifact_prefix="$WORK/$t/findings/" $dirs >"$WORK/$t.log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$WORK/$t.log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz: $t ok, ${SECONDS_PER_TARGET} s, $runs runs"
  else
    echo "fuzz: $t FOUND A FAULT (input in $WORK/$t/findings, log $WORK/$t.log)"
    grep -E "ERROR|runtime error|fuzz check failed|SUMMARY" "$WORK/$t.log" | head -n 10
    return 1
  fi
}
# In batches of JOBS targets: every run takes the same time.
batch=""
n=0
for t in $TARGETS; do
  run_one "$t" >"$WORK/$t.result" 2>&1 &
  batch="$batch $!"
  n=$((n + 1))
  if [ $n -ge "$JOBS" ]; then
    for p in $batch; do wait "$p" || status=1; done
    batch=""
    n=0
  fi
done
for p in $batch; do wait "$p" || status=1; done
for t in $TARGETS; do cat "$WORK/$t.result"; done
[ $status -eq 0 ] && echo "fuzz: no finding (work folder $WORK)"
exit $status
