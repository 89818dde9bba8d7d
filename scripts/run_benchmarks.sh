#!/bin/sh
# Runs every benchmark program of a build folder and prints its figures.
set -e
BUILD=${1:-build}
for b in "$BUILD"/bench/*/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
