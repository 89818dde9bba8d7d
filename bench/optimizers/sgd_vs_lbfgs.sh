#!/bin/sh
# Time for sgd and lbfgs to reach within 1e-3 (relative) of the lbfgs
# optimum on generated crf data: one run each through quorvel-cli with a
# progress line per iteration (epoch for sgd), then the first line at or
# below optimum * (1 + 1e-3).
#   bench/optimizers/sgd_vs_lbfgs.sh [CLI] [SEQUENCES] [THREADS]
# DATA=dir with train.features and train.labels made the same way skips
# the generation.
set -eu
cli=${1:-build/bin/quorvel-cli}
seqs=${2:-20000}
threads=${3:-8}
gen=${BENCH_GEN:-/work/shared/bench}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
data=${DATA:-}
if [ -z "$data" ]; then
  python3 "$gen/gen_sequences.py" --seqs "$seqs" --minlen 20 --maxlen 60 --dim 40 --labels 10 \
    --seed 3 --out "$dir/train.dst" >/dev/null
  python3 "$gen/to_blocks.py" "$dir/train.dst" "$dir/train" >/dev/null
  data=$dir
fi
for opt in lbfgs sgd; do
  "$cli" train --model crf --optimizer "$opt" --regularization 3.1622776601683795 --init zero \
    --seed 1 --threads "$threads" --progress=1 --debug-level 0 \
    --data-features "$data/train.features" --data-labels "$data/train.labels" \
    --model-file "$dir/$opt.model" --features-file "$dir/$opt.feat" >"$dir/$opt.log"
  cp "$dir/$opt.log" "${LOGS:-$dir}/$opt.log" 2>/dev/null || true
done
optimum=$(awk '/ after .*objective/ { for (i = 1; i < NF; ++i) if ($i == "objective") v = $(i + 1) }
               END { sub(",", "", v); print v }' "$dir/lbfgs.log")
echo "lbfgs optimum: $optimum"
for opt in lbfgs sgd; do
  awk -v opt="$opt" -v target="$optimum" '
    /objective/ {
      for (i = 1; i < NF; ++i) if ($i == "objective") f = $(i + 1) + 0
      t = $(NF - 1) + 0
      if (!done && f <= target * (1 + 1e-3)) { printf "%s: within 1e-3 at %.1f s (%s)\n", opt, t, $0; done = 1 }
      last = $0
    }
    END { if (!done) printf "%s: never within 1e-3\n", opt; printf "%s: end: %s\n", opt, last }' "$dir/$opt.log"
done
