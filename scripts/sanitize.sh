#!/bin/sh
# Builds the libraries, the unit tests and the MEX files with AddressSanitizer
# and UndefinedBehaviorSanitizer in a separate build folder and runs the tests:
#   1. the unit tests (GoogleTest) and the other tests that run our own
#      programs, leak checking on (suppressions for outside libraries in
#      scripts/lsan.supp: Open MPI under mpirun);
#   2. the Octave host tests with the ASan runtime preloaded into octave-cli
#      (Octave itself is not instrumented: leak checking off, and the
#      suppressions in scripts/asan-octave.supp for reports inside Octave).
# Any sanitizer report fails the script. Undefined behaviour stops the test.
# Failed or huge allocations return null (allocator_may_return_null=1), as a
# real allocator does, so the tests of out-of-memory paths run as they do
# without the sanitizers.
#
# Usage: scripts/sanitize.sh [build folder (default build-asan)]
#   SANITIZE_JOBS   parallel build and test jobs (default: number of CPUs, at most 6)
#   SANITIZE_FULL=1 also runs the long real-data host test (about 2.5 min more)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-asan}
NPROC=$(nproc 2>/dev/null || echo 2)
[ "$NPROC" -gt 6 ] && NPROC=6
JOBS=${SANITIZE_JOBS:-$NPROC}

# -O1 keeps the build and the runs quick; benchmarks are left out.
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DQUORVEL_SANITIZE=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=TRUE >/dev/null
mkdir -p "$BUILD"
cmake --build "$BUILD" -j "$JOBS" -- --no-print-directory >"$BUILD/sanitize-build.log" 2>&1 || {
  tail -n 40 "$BUILD/sanitize-build.log"; echo "sanitize: build failed (log: $BUILD/sanitize-build.log)"; exit 1; }

# The tests that run Octave (or valgrind), from CTest's own listing.
cd "$BUILD"
HOST=$(ctest -N -V | awk '
  /^[0-9]+: Test command: .*octave-cli/ { n = $1; sub(":", "", n); host[n] = 1 }
  /^ *Test +#[0-9]+: / { n = $2; gsub("[#:]", "", n); if (host[n]) print $3 }' |
  sed 's/\./\\./g; s/.*/^&$/' | paste -sd'|' -)
SKIP='^gateway\.memcheck$'
[ "${SANITIZE_FULL:-0}" = 1 ] || SKIP="$SKIP|^gateway\.bundled_sets$"

COMMON="allocator_may_return_null=1:abort_on_error=0:print_summary=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

echo "sanitize: unit tests"
# Full stacks for the leak check, so that the suppressions of outside
# libraries (scripts/lsan.supp) find their frames.
ASAN_OPTIONS="$COMMON:detect_leaks=1:fast_unwind_on_malloc=0" \
  LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp" \
  ctest -j "$JOBS" --output-on-failure -E "$HOST|$SKIP"

if [ -n "$HOST" ] && command -v octave-cli >/dev/null 2>&1; then
  echo "sanitize: Octave host tests with the ASan runtime preloaded"
  LIBASAN=$(${CXX:-c++} -print-file-name=libasan.so)
  LD_PRELOAD="$LIBASAN" ASAN_OPTIONS="$COMMON:detect_leaks=0:suppressions=$ROOT/scripts/asan-octave.supp" \
    ctest -j "$JOBS" --output-on-failure -R "$HOST" -E "$SKIP"
fi
echo "sanitize: clean"
