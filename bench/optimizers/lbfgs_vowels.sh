#!/bin/sh
# Trains hcrf and ghcrf with lbfgs and with bfgs from the same random starts
# on the bundled vowels (seeds 1-10, hidden states 6 and 12, regularization
# 1 and 3, at most 1000 iterations) and prints per setting: how lbfgs runs
# ended (converged, iteration cap, early end after a failed line search or a
# value that is not finite), the spread of test accuracy of both, and how
# each lbfgs objective compares with bfgs's from the same start.
#
# usage: bench/optimizers/lbfgs_vowels.sh [BUILD_DIR [JOBS [THREADS]]]
#   JOBS octave-cli processes at a time (default 4) with THREADS threads
#   each (default 2). Environment: SEEDS, HIDDEN, SIGMAS, MODELS, MAXIT
#   narrow or widen the grid (for example SEEDS="2 3 4"); PROGRESS is the
#   "progress" value that makes the closing line appear (default 1e9; 1
#   for a build whose "progress" takes only 0 or 1).
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
jobs=${2:-4}
threads=${3:-2}
seeds=${SEEDS:-"1 2 3 4 5 6 7 8 9 10"}
hidden=${HIDDEN:-"6 12"}
sigmas=${SIGMAS:-"1 3"}
models=${MODELS:-"hcrf ghcrf"}
maxit=${MAXIT:-1000}
progress=${PROGRESS:-1e9}
data="$here/data/japvowels"
[ -f "$build/mex/quorvel.mex" ] || { echo "no $build/mex/quorvel.mex: build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One training and test: prints "model hidden sigma seed optimizer end
# iterations objective accuracy restarted".
cat > "$work/one.m" <<'OCT'
function one(mexdir, data, model, h, sigma, seed, opt, maxit, threads, progress)
  addpath(mexdir);
  quorvel('createToolbox', model, opt, h);
  quorvel('set', 'regularization', sigma); quorvel('set', 'maxIterations', maxit);
  quorvel('set', 'randomSeed', seed); quorvel('set', 'debugLevel', 0);
  quorvel('set', 'numThreads', threads);
  % The closing progress line says how the run ended.
  quorvel('set', 'progress', progress);
  quorvel('loadData', fullfile(data, 'train.features'), '', fullfile(data, 'train.seqlabels'));
  out = strtrim(evalc('quorvel(''train'')'));
  lines = strsplit(out, "\n");
  last = lines{end};
  if strncmp(last, 'Converged', 9)
    ending = 'converged';
  elseif strncmp(last, 'Stopped at maxIterations', 24)
    ending = 'cap';
  elseif any(strfind(last, 'line search'))
    ending = 'early-linesearch';
  elseif any(strfind(last, 'not finite'))
    ending = 'early-notfinite';
  else
    ending = 'other';
  end
  restarted = any(strfind(last, 'restart'));
  f = quorvel('get', 'statsFunctionError');
  it = quorvel('get', 'statsNbIterations');
  quorvel('loadData', fullfile(data, 'test.features'), '', fullfile(data, 'test.seqlabels'));
  r = quorvel('test');
  printf('%s %d %g %d %s %s %d %.12g %.4f %d\n', model, h, sigma, seed, opt, ending, it, f, ...
         100 * r.overallF1, restarted);
end
OCT

for m in $models; do for h in $hidden; do for s in $sigmas; do for seed in $seeds; do
  for opt in lbfgs bfgs; do
    echo "one('$build/mex', '$data', '$m', $h, $s, $seed, '$opt', $maxit, $threads, $progress)"
  done
done; done; done; done > "$work/jobs"

echo "$(wc -l < "$work/jobs") trainings, $jobs at a time with $threads threads each" >&2
start=$(date +%s)
# shellcheck disable=SC2016
xargs -d "\n" -P "$jobs" -I CMD sh -c 'cd "$1" && octave-cli --no-gui -q -H -f --eval "$2" </dev/null' _ "$work" CMD \
  < "$work/jobs" > "$work/results"
echo "$(( $(date +%s) - start )) s" >&2
sort -k1,1 -k2,2n -k3,3n -k4,4n -k5,5 "$work/results" > "$work/sorted"
if [ -n "${KEEP:-}" ]; then cp "$work/sorted" "$KEEP"; fi

awk '
function stats(list, n,   i, mean, sd, lo, hi, v) {
  mean = 0; lo = 1e300; hi = -1e300
  for (i = 1; i <= n; i++) { v = list[i]; mean += v; if (v < lo) lo = v; if (v > hi) hi = v }
  mean /= n; sd = 0
  for (i = 1; i <= n; i++) sd += (list[i] - mean) ^ 2
  sd = n > 1 ? sqrt(sd / (n - 1)) : 0
  return sprintf("%6.2f +- %4.2f (%5.2f-%5.2f)", mean, sd, lo, hi)
}
{ key = $1 " " $2 " " $3; seed = $4
  if (!(key in seen)) { seen[key] = 1; order[++nk] = key }
  if ($5 == "lbfgs") { lend[key, seed] = $6; lf[key, seed] = $8; lacc[key, seed] = $9; lre[key, seed] = $10 }
  else { bf[key, seed] = $8; bacc[key, seed] = $9; bend[key, seed] = $6 }
  seeds[key, seed] = 1; if (!((key, seed) in counted)) { counted[key, seed] = 1; ns[key]++; sl[key, ns[key]] = seed } }
END {
  printf "%-14s %5s %5s %5s %5s %5s  %-34s %-34s %8s %10s\n", "model h sigma", "conv", "cap", "early", "rest", "bfgs", \
         "lbfgs accuracy % mean+-sd (min-max)", "bfgs accuracy %", "within", "worst rel"
  for (k = 1; k <= nk; k++) {
    key = order[k]; conv = cap = early = within = re = 0; worst = -1e300; nb = 0
    for (i = 1; i <= ns[key]; i++) {
      s = sl[key, i]; e = lend[key, s]
      if (e == "converged") conv++; else if (e == "cap") cap++; else early++
      re += lre[key, s]
      a[i] = lacc[key, s]; b[i] = bacc[key, s]
      rel = (lf[key, s] - bf[key, s]) / bf[key, s]
      if (rel <= 1e-4) within++
      if (rel > worst) worst = rel
      if (bend[key, s] == "converged") nb++
    }
    printf "%-14s %5d %5d %5d %5d %5d  %-34s %-34s %5d/%-2d %10.3g\n", key, conv, cap, early, re, nb, \
           stats(a, ns[key]), stats(b, ns[key]), within, ns[key], worst
  }
  print ""
  print "conv/cap/early: how the lbfgs runs ended (early = failed line search or value not finite);"
  print "rest: lbfgs runs that went on after a failed line search (restarted from the best point);"
  print "bfgs: bfgs runs that converged; within: lbfgs objective <= bfgs objective (1 + 1e-4);"
  print "worst rel: largest (f_lbfgs - f_bfgs) / f_bfgs over the seeds."
}' "$work/sorted"
