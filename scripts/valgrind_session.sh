#!/bin/sh
# Runs a whole quorvel session inside Octave under valgrind's memcheck and
# fails when any error or leak report has a frame in one of our MEX files.
# Usage: scripts/valgrind_session.sh [build folder]   (needs valgrind)
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
WORK=$(mktemp -d)
LOG="$WORK/memcheck.log"
cd "$WORK"
QUORVEL_MEX="$BUILD/mex" valgrind --tool=memcheck --leak-check=full --num-callers=40 --keep-debuginfo=yes \
  --log-file="$LOG" octave-cli --no-gui -q -H -f "$ROOT/tests/gateway/memcheck_session.m" </dev/null
# Every report block is separated by an empty "==pid== " line; keep those
# that mention our code.
awk '/^==[0-9]+== $/ { if (block ~ /quorvel\.mex|normbound\.mex|dendrix\.mex/) { print block; n++ } block=""; next }
     { block = block $0 "\n" }
     END { if (block ~ /quorvel\.mex|normbound\.mex|dendrix\.mex/) { print block; n++ } exit n > 0 }' "$LOG" > "$WORK/ours.txt" || {
  cat "$WORK/ours.txt"; echo "memcheck: reports in our code (log: $LOG)"; exit 1; }
grep -E "ERROR SUMMARY|definitely lost|indirectly lost" "$LOG" || true
echo "memcheck: no error or leak report in our code (log: $LOG)"
