#!/bin/bash
# Speed-up of quorvel-cli train across processes on the 2000-sequence crf set
# (2000 sequences x 20-60 frames, 40 real features, 10 labels).
#   bench/cli_mpi_scaling.sh [BUILD_DIR] [ITERATIONS]
# The data are generated once into BUILD_DIR/bench-data. Every
# configuration runs the same optimiser steps (the sums are the same bit for
# bit), so the times compare like for like. "exchanges" is rank 0's time in
# the block-sum exchanges proper, "waits" its time waiting for the slowest
# process before them (a barrier added by --timing).
set -eu
BUILD=$(cd "${1:-build}" && pwd)
ITER=${2:-3}
CLI=$BUILD/bin/quorvel-cli
GEN=${QUORVEL_BENCH_GEN:-/work/shared/bench}
DATA=$BUILD/bench-data
mkdir -p "$DATA"
if [ ! -s "$DATA/train.features" ]; then
  python3 "$GEN/gen_sequences.py" --seqs 2000 --minlen 20 --maxlen 60 --dim 40 --labels 10 --seed 3 \
    --out "$DATA/train.dst"
  (cd "$DATA" && python3 "$GEN/to_blocks.py" train.dst train)
fi
ARGS="train --model crf --optimizer bfgs --regularization 3.1622776601683795 --init zero
      --max-iterations $ITER --data-features $DATA/train.features --data-labels $DATA/train.labels
      --model-file $DATA/m.txt --features-file $DATA/f.txt --weights-out $DATA/w.txt --timing"

printf "%-20s %-8s %10s %11s %12s %9s %13s %10s %s\n" "processes x threads" "exchange" "train (s)" "iterations" \
  "s/iteration" "speed-up" "exchanges (s)" "waits (s)" "weights"
base=""
for cfg in 1x1:gather 2x1:gather 4x1:gather 8x1:gather 2x4:gather 8x1:fold; do
  ex=${cfg#*:}; cfg=${cfg%:*}
  np=${cfg%x*}; th=${cfg#*x}
  # shellcheck disable=SC2086
  line=$(mpirun --allow-run-as-root --oversubscribe --bind-to none -np "$np" "$CLI" $ARGS --threads "$th" \
         --exchange "$ex" 2>&1 >/dev/null | grep "^quorvel-cli:")
  t=$(echo "$line" | sed -E 's/.*trained in ([0-9.]+) s.*/\1/')
  it=$(echo "$line" | sed -E 's/.*s, ([0-9]+) iterations.*/\1/')
  per=$(echo "$line" | sed -E 's/.* ([0-9.]+) s per iteration.*/\1/')
  exs=$(echo "$line" | sed -E 's/.* exchanges took ([0-9.]+) s.*/\1/')
  wait=$(echo "$line" | sed -E 's/.*after ([0-9.]+) s waiting.*/\1/')
  sum=$(md5sum < "$DATA/w.txt" | cut -c1-8)
  [ -z "$base" ] && base=$t
  printf "%-20s %-8s %10s %11s %12s %9.2f %13s %10s %s\n" "$np x $th" "$ex" "$t" "$it" "$per" \
    "$(echo "$base / $t" | bc -l)" "$exs" "$wait" "$sum"
done
