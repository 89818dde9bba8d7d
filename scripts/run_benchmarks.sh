#!/bin/sh
# Runs every benchmark program of a build folder and prints its figures.
# The speed benchmark's data set (2000 sequences x 20-60 frames, 40 raw
# features, 10 labels) is generated into the build folder on first use.
set -e
BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")/.." && pwd)
GEN=${QUORVEL_BENCH_GEN:-$HERE/../shared/bench}
[ -d "$GEN" ] || GEN=/work/shared/bench
for b in "$BUILD"/bench/*/bench_*; do
  [ -x "$b" ] || continue
  case "$(basename "$b")" in
    bench_speed)
      DATA="$BUILD/bench_data"
      if [ ! -f "$DATA/train.features" ]; then
        mkdir -p "$DATA"
        python3 "$GEN/gen_sequences.py" --seqs 2000 --minlen 20 --maxlen 60 --dim 40 --labels 10 \
          --seed 3 --out "$DATA/train.dst"
        python3 "$GEN/to_blocks.py" "$DATA/train.dst" "$DATA/train"
      fi
      echo "== bench_speed $DATA/train 5"
      "$b" "$DATA/train" 5
      ;;
    bench_long_sequence)
      echo "== bench_long_sequence (crf, ldcrf, hcrf; 100000 frames)"
      for k in crf ldcrf hcrf; do "$b" 100000 1 $k; done
      ;;
    bench_train_modes)
      echo "== bench_train_modes (crf, ldcrf on gesturephase; hcrf on japvowels)"
      for k in crf ldcrf hcrf; do "$b" $k "$HERE/data"; done
      ;;
    *)
      echo "== $(basename "$b")"
      "$b" --benchmark_min_time=0.2
      ;;
  esac
done
