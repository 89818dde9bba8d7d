#!/bin/bash
# Tests of quorvel-cli: cli_test.sh CLI SOURCE_DIR WORK_DIR PART [MPIRUN]
#   options  bad command lines: exit status 2 and the message
#   settings the shared table of settings cases: the host's verdicts and identifiers
#   files    bad data and model files, unwritable outputs, full disks: exit
#            status 1, the message, and no file written or replaced; outputs
#            through devices, FIFOs and symbolic links; signal cleanup
#   mpi      1, 2 and 4 processes give bit-identical weights (both ways of
#            combining the block sums), the same model files as one process
#            alone; a process that cannot read its share stops the job, one
#            that fails while training ends it, and processes given
#            different settings are refused before training
set -u
CLI=$1; SRC=$2; WORK=$3; PART=$4; MPIRUN=${5:-mpirun}
DATA=$SRC/data
# A full-disk tmpfs left mounted by an interrupted run.
mountpoint -q "$WORK/full" 2> /dev/null && umount "$WORK/full"
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect STATUS PATTERN -- command...: status and a line of stderr matching PATTERN.
expect() {
  local want=$1 pattern=$2; shift 3
  "$@" > out.log 2> err.log
  local got=$?
  if [ "$got" != "$want" ]; then fail "status $got (want $want): $*"; cat err.log; return; fi
  if ! grep -qF -- "$pattern" err.log; then fail "no '$pattern' from: $*"; cat err.log; fi
}

JV="--data-features $DATA/japvowels/train.features --data-seqlabels $DATA/japvowels/train.seqlabels"
JVT="--data-features $DATA/japvowels/test.features --data-seqlabels $DATA/japvowels/test.seqlabels"
OUT="--model-file m.txt --features-file f.txt"

# Identical weight files, or weights within 1e-8 of the largest weight.
close_weights() {
  # Field by field (the files are model files: some lines hold several values).
  awk 'NR == FNR { line[FNR] = $0; next }
    { k = split(line[FNR], x, /[ ,\t]+/); if (split($0, y, /[ ,\t]+/) != k) bad = 1
      for (i = 1; i <= k; i++) { d = x[i] - y[i]; if (d < 0) d = -d; a = x[i] < 0 ? -x[i] : x[i]
        if (d > m) m = d; if (a > big) big = a; n++ } }
    END { if (bad || n == 0 || m > 1e-8 * (1 + big)) { print "max difference " m; exit 1 } }' "$1" "$2"
}

case $PART in
options)
  # One row per bad command line: expected message, then the arguments.
  while IFS='|' read -r pattern args; do
    [ -z "$pattern" ] && continue
    # shellcheck disable=SC2086
    expect 2 "$pattern" -- "$CLI" $args
  done <<ROWS
no command given|
unknown command 'fit'|fit --model crf
--model is required|train $JV $OUT
--data-features is required|train --model crf $OUT
--model-file and --features-file are required|train --model crf $JV
--model-file and --features-file must differ|train --model crf $JV --model-file a --features-file a
--model: Invalid model type 'svm'. Should be 'crf', 'hcrf', 'ghcrf', or 'ldcrf'|train --model svm $JV $OUT
--model: Invalid model type 'HCRF' (did you mean 'hcrf'?)|train --model HCRF $JV $OUT
--exchange: 'ring' is not gather or fold|train --model crf --exchange ring $JV $OUT
unknown option '--iterations'|train --model crf --iterations 5 $JV $OUT
unknown option '--max-iteration' (did you mean '--max-iterations'?)|train --model crf --max-iteration 5 $JV $OUT
--max-iterations needs a value (N)|train --model crf $JV $OUT --max-iterations
--progress 'x': Parameter 'progress' must be a number. [quorvel:invalidValue]|train --model crf --progress=x $JV $OUT
--help takes no value|train --model crf --help=1 $JV $OUT
--output does not apply to train|train --model crf --output o.txt $JV $OUT
--weights-out does not apply to test|test --model crf --weights-out w.txt $JV $OUT
--seed does not apply to test|test --model crf --seed 3 $JV $OUT
unexpected argument 'extra'|train --model crf extra $JV $OUT
--regularization '-1': Parameter 'regularization' must be a finite number, 0 or more. [quorvel:invalidValue]|train --model hcrf --regularization -1 $JV $OUT
--hidden: Number of hidden states does not apply to crf|train --model crf --hidden 3 $JV $OUT
hcrf needs one label per sequence, in --data-seqlabels; none were given. [quorvel:missingLabels]|train --model hcrf --data-features $DATA/japvowels/train.features $OUT
ghcrf needs one label per sequence, in --data-seqlabels; the labels given are in --data-labels, which ghcrf does not read.|train --model ghcrf --data-features f --data-labels l $OUT
crf needs a label for every frame, in --data-labels; the labels given are sequence labels (--data-seqlabels), which crf does not read.|train --model crf $JV $OUT
--decoding 'best': Parameter 'decoding' must be 'marginal' or 'viterbi' ('best' was given). [quorvel:invalidValue]|test --model crf --decoding best $JV $OUT
--decoding: Parameter 'decoding' 'viterbi' applies to crf and ldcrf only. [quorvel:invalidValue]|test --model hcrf --decoding viterbi $JV $OUT
--model-precision '16': Parameter 'modelPrecision' must be 2 (two decimals) or 17 (17 significant digits, exact). [quorvel:invalidValue]|train --model crf --model-precision 16 $JV $OUT
--model-precision 'x': Parameter 'modelPrecision' must be a number. [quorvel:invalidValue]|train --model crf --model-precision x $JV $OUT
ROWS
  # The usage line follows every usage error; nothing was written.
  grep -q "usage: quorvel-cli" err.log || fail "no usage line after a usage error"
  ls m.txt f.txt 2> /dev/null && fail "a usage error wrote files"
  # --help lists every option of the command from the one table.
  "$CLI" train --help > help.txt || fail "train --help failed"
  for o in model optimizer hidden window regularization max-iterations init seed min-range max-range \
           threads inference debug-level progress data-features data-labels data-seqlabels model-file \
           features-file weights-out model-precision; do
    grep -q -- "--$o" help.txt || fail "train --help does not list --$o"
  done
  grep -q -- "--output" help.txt && fail "train --help lists the test option --output"
  "$CLI" test --help | grep -q -- "--stats" || fail "test --help does not list --stats"
  "$CLI" test --help | grep -q -- "--decoding" || fail "test --help does not list --decoding"
  ;;
settings)
  # The shared table of settings cases: the host gives the same verdicts
  # with the same identifiers (tests/gateway/test_settings.m).
  printf '2,3\n1,2,3\n4,5,6\n2,2\n3,1\n0,1\n' > tiny.features
  printf '3,1\n0\n1\n0\n2,1\n1\n0\n' > tiny.labels
  printf '0\n1\n' > tiny.seqlabels
  checked=0
  while IFS='|' read -r model name option hostValue value verdict id; do
    case $model in ''|'#'*) continue ;; esac
    [ "$value" = "<none>" ] && continue
    [ "$value" = "<empty>" ] && value=""
    labels="--data-labels tiny.labels"
    [ "$model" = hcrf ] && labels="--data-seqlabels tiny.seqlabels"
    "$CLI" train --model "$model" --data-features tiny.features $labels $OUT --max-iterations 1 \
      --debug-level 0 "--$option=$value" > out.log 2> err.log
    got=$?
    case $verdict in
    error) [ $got = 2 ] && grep -qF "[$id]" err.log || { fail "--$option '$value' ($model): status $got, want a refusal [$id]"; cat err.log; } ;;
    warning) [ $got = 0 ] && grep -q "^quorvel-cli: warning: .*\[$id\]" err.log ||
      { fail "--$option '$value' ($model): status $got, want a warning [$id]"; cat err.log; } ;;
    ok) [ $got = 0 ] && ! grep -q warning err.log || { fail "--$option '$value' ($model): status $got, want it taken"; cat err.log; } ;;
    esac
    checked=$((checked + 1))
  done < "$SRC/tests/support/bad_settings.txt"
  [ $checked -gt 30 ] || fail "only $checked settings cases read"
  # Exact texts of a warning and of labels that skip values.
  "$CLI" train --model crf --optimizer LBFGS --data-features tiny.features --data-labels tiny.labels $OUT \
    --max-iterations 1 --debug-level 0 2> err.log || fail "a warned optimiser did not train"
  grep -qxF "quorvel-cli: warning: --optimizer 'LBFGS': Unknown optimizer 'LBFGS' (did you mean 'lbfgs'? names are case-sensitive): using 'bfgs'. Valid: 'cg', 'bfgs', 'asa', 'lbfgs' or 'sgd'. [quorvel:unknownValue]" err.log ||
    { fail "the optimiser warning differs"; cat err.log; }
  printf '2\n3\n' > gaps.seqlabels
  "$CLI" train --model hcrf --data-features tiny.features --data-seqlabels gaps.seqlabels $OUT \
    --max-iterations 1 --debug-level 0 2> err.log || fail "labels 2, 3 did not train"
  grep -qxF "quorvel-cli: warning: Sequence labels are 0-based: found 2, 3; no example of 0, 1, yet the model gets 4 labels (0..3). [quorvel:labelGaps]" err.log ||
    { fail "no label gaps warning"; cat err.log; }
  # --progress alone is every iteration; --progress=N sets N.
  "$CLI" train --model crf --data-features tiny.features --data-labels tiny.labels $OUT --max-iterations 1 \
    --debug-level 0 --progress > /dev/null || fail "--progress alone was refused"
  "$CLI" train --model crf --data-features tiny.features --data-labels tiny.labels $OUT --max-iterations 1 \
    --debug-level 0 --progress=-1 > /dev/null || fail "--progress=-1 was refused"
  ;;
files)
  # Bad data files: status 1, a message naming the file, nothing written.
  printf '2,3\n1,2,3\n4,5,6\n' > one.features
  printf '2,3\n1,2,3\n' > cut.features                # last row missing
  printf '2,3\n1,2,3\n4,x,6\n' > bad.features           # not a number
  printf '3,1\n0\n1\n0\n3,1\n1\n1\n0\n' > two.labels    # two blocks
  printf '3,1\n0\n1\n0\n' > one.labels
  expect 1 "cannot open the features file 'missing.features'" -- \
    "$CLI" train --model crf --data-features missing.features --data-labels one.labels $OUT
  expect 1 "cannot open the state labels file 'missing.labels'" -- \
    "$CLI" train --model crf --data-features one.features --data-labels missing.labels $OUT
  expect 1 "the features file 'cut.features': block 1 is cut short or is not a matrix block" -- \
    "$CLI" train --model crf --data-features cut.features --data-labels one.labels $OUT
  expect 1 "the features file 'bad.features': sequence 1 is not a well-formed matrix block" -- \
    "$CLI" train --model crf --data-features bad.features --data-labels one.labels $OUT
  expect 1 "the features file 'one.features' holds 1 sequences but the state labels file 'two.labels' holds 2" -- \
    "$CLI" train --model crf --data-features one.features --data-labels two.labels $OUT
  expect 1 "Every sequence needs a state label for each frame." -- \
    "$CLI" train --model crf --data-features one.features $OUT
  printf '0 1\n' > short.seqlabels
  expect 1 "holds 270 sequences but the sequence labels file 'short.seqlabels' holds 2" -- \
    "$CLI" train --model hcrf --data-features $DATA/japvowels/train.features --data-seqlabels short.seqlabels $OUT
  ls m.txt f.txt 2> /dev/null && fail "a failed training wrote files"

  # --progress=N: a line after every N-th iteration, then the closing line.
  "$CLI" train --model hcrf $JV $OUT --max-iterations 5 --seed 3 --debug-level 0 --optimizer lbfgs \
    --progress=2 > progress.log || fail "training with --progress=2 failed"
  [ "$(grep -c '^Iteration [24]: objective ' progress.log)" = 2 ] || fail "--progress=2: $(cat progress.log)"
  grep -q '^Iteration [135]:' progress.log && fail "--progress=2 printed odd iterations"
  grep -q ' after 5 iterations: objective ' progress.log || fail "--progress=2: no closing line"
  # A good model; a later failing run leaves it as it was.
  "$CLI" train --model hcrf $JV $OUT --max-iterations 2 --seed 3 --debug-level 0 || fail "training failed"
  cp m.txt m.keep; cp f.txt f.keep
  expect 1 "cannot open the features file 'missing.features'" -- \
    "$CLI" train --model hcrf --data-features missing.features --data-seqlabels short.seqlabels $OUT
  expect 1 "cannot create a file next to 'nodir/m.txt'" -- \
    "$CLI" train --model hcrf $JV --model-file nodir/m.txt --features-file f.txt --max-iterations 1 --debug-level 0
  expect 1 "output file 'one.labels' is also an input file" -- \
    "$CLI" train --model crf --data-features one.features --data-labels one.labels --model-file one.labels --features-file f.txt
  ln -sf m.txt m.alias
  expect 1 "'m.txt' and 'm.alias' are the same file" -- \
    "$CLI" train --model hcrf $JV --model-file m.txt --features-file m.alias --max-iterations 1 --debug-level 0
  cmp -s m.txt m.keep && cmp -s f.txt f.keep || fail "a failed run changed the model files"
  ls ./*.tmp-* 2> /dev/null && fail "temporary files left behind"

  # A run ended by a signal leaves neither the temporary files nor the targets
  # (signals reset to their default action: a background job ignores SIGINT).
  # The weights go to a FIFO that nobody reads: the run waits there, with
  # the model and features files written under their temporary names.
  rm -f wfifo && mkfifo wfifo
  for sig in TERM INT HUP PIPE ALRM USR1 USR2 XCPU; do
    # shellcheck disable=SC2086
    env --default-signal "$CLI" train --model hcrf $JV --model-file sig.m --features-file sig.f \
      --weights-out wfifo --max-iterations 1 --debug-level 0 &
    pid=$!
    for _ in $(seq 300); do ls sig.f.tmp-* > /dev/null 2>&1 && break; sleep 0.1; done
    ls sig.m.tmp-* sig.f.tmp-* > /dev/null 2>&1 || fail "no temporary files before SIG$sig"
    kill -$sig $pid
    for _ in $(seq 100); do kill -0 $pid 2> /dev/null || break; sleep 0.1; done
    kill -0 $pid 2> /dev/null && { fail "SIG$sig did not end the run"; kill -KILL $pid; }
    wait $pid 2> /dev/null
    ls sig.m* sig.f* 2> /dev/null && fail "a run ended by SIG$sig left files"
  done
  rm -f wfifo
  # A closed pipe on standard output (quorvel-cli train ... | head).
  # shellcheck disable=SC2086
  timeout -s KILL 60 env --default-signal "$CLI" train --model hcrf $JV --model-file sig.m --features-file sig.f \
    --max-iterations 100000 --debug-level 2 | head -n 1 > /dev/null
  [ "${PIPESTATUS[0]}" = 141 ] || fail "train into a closed pipe did not end by SIGPIPE (${PIPESTATUS[0]})"
  ls sig.m* sig.f* 2> /dev/null && fail "a run ended by SIGPIPE left files"

  # Outputs that are not regular files: devices and FIFOs are written
  # through, symbolic links stay links and their targets get the content.
  # As root a faulty build would replace the machine's /dev/null and
  # /dev/full: root tests on private nodes of the same devices.
  DEVNULL=/dev/null DEVFULL=/dev/full
  if [ "$(id -u)" = 0 ] && mknod null.dev c 1 3 && mknod full.dev c 1 7; then
    DEVNULL=null.dev DEVFULL=full.dev
  fi
  TEST="$CLI test --model hcrf $JVT $OUT"
  $TEST --output $DEVNULL > /dev/null || fail "test --output $DEVNULL failed"
  [ -c $DEVNULL ] || fail "$DEVNULL is no longer a character device"
  # Another user writes to /dev/null too (it cannot replace it).
  AS_NOBODY="setpriv --reuid=65534 --regid=65534 --clear-groups"
  if [ "$(id -u)" = 0 ] && $AS_NOBODY test -x "$CLI" -a -r m.txt -a -r "$DATA/japvowels/test.features" 2> /dev/null; then
    $AS_NOBODY $TEST --output /dev/null > /dev/null || fail "test --output /dev/null as another user failed"
  else
    echo "SKIPPED: --output /dev/null as another user (needs root and readable files)"
  fi
  mkdir -p sub
  ln -sf ../out.target sub/link1 && ln -sf sub/link1 link0 # link0 -> sub/link1 -> out.target
  $TEST --output link0 > /dev/null || fail "test --output through symbolic links failed"
  [ -L link0 ] && [ -L sub/link1 ] || fail "a symbolic link output was replaced"
  [ "$(wc -l < out.target 2> /dev/null)" = 370 ] || fail "the target of a symbolic link did not get the output"
  ln -sf m.target m.link
  # shellcheck disable=SC2086
  "$CLI" train --model hcrf $JV --model-file m.link --features-file f.link.txt --max-iterations 2 --seed 3 \
    --debug-level 0 || fail "train with a symbolic link as model file failed"
  [ -L m.link ] && cmp -s m.target m.txt || fail "the model file's symbolic link was replaced or its target differs"
  # A replaced file keeps its permissions.
  chmod 640 m.target
  # shellcheck disable=SC2086
  "$CLI" train --model hcrf $JV --model-file m.link --features-file f.link.txt --max-iterations 1 --debug-level 0 ||
    fail "training again failed"
  [ "$(stat -c %a m.target)" = 640 ] || fail "the replaced model file lost its permissions"
  rm -f fifo && mkfifo fifo
  timeout 60 cat fifo > fifo.copy &
  reader=$!
  timeout 60 $TEST --output fifo > /dev/null || fail "test --output into a FIFO failed"
  wait $reader
  [ -p fifo ] || fail "a FIFO output was replaced"
  [ "$(wc -l < fifo.copy)" = 370 ] || fail "the FIFO's reader did not get the output"
  # Failed writes: status 1, the message, no file replaced.
  expect 1 "cannot write the output file '$DEVFULL': No space left on device" -- $TEST --output $DEVFULL
  expect 1 "cannot write the model file '$DEVFULL': No space left on device" -- \
    "$CLI" train --model hcrf $JV --model-file $DEVFULL --features-file f.full --max-iterations 1 --debug-level 0
  [ -c $DEVFULL ] || fail "$DEVFULL is no longer a character device"
  ls f.full 2> /dev/null && fail "a failed model file still wrote the features file"
  expect 1 "cannot write the standard output" -- bash -c "$TEST > $DEVFULL"
  expect 1 "the output file 'sub' is a folder" -- $TEST --output sub
  # A full disk (a small tmpfs; mounting needs root).
  mkdir -p full
  if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=16k quorvel-cli-full full 2> /dev/null; then
    trap 'umount "$WORK/full" 2> /dev/null' EXIT
    echo old output > full/out.txt
    cp m.txt full/m.txt && cp f.txt full/f.txt
    head -c 1M /dev/zero > full/filler 2> /dev/null
    expect 1 "cannot write the output file 'full/out.txt': No space left on device" -- $TEST --output full/out.txt
    [ "$(cat full/out.txt)" = "old output" ] || fail "a full disk replaced the old output file"
    expect 1 "cannot write the model file 'full/m.txt': No space left on device" -- \
      "$CLI" train --model hcrf $JV --model-file full/m.txt --features-file full/f.txt --max-iterations 1 --debug-level 0
    cmp -s full/m.txt m.txt && cmp -s full/f.txt f.txt || fail "a full disk changed the old model files"
    ls full/*.tmp-* 2> /dev/null && fail "a full disk left temporary files"
    umount full
  else
    echo "SKIPPED: full disk (mounting a small tmpfs needs root)"
  fi

  # Test: bad model files, and the model type must match the files.
  expect 1 "cannot open the model file 'none.txt'" -- "$CLI" test --model hcrf $JVT --model-file none.txt --features-file f.txt
  expect 1 "the model file 'one.features' is not a model file" -- \
    "$CLI" test --model hcrf $JVT --model-file one.features --features-file f.txt
  expect 1 "The model has no weights that match its features." -- "$CLI" test --model crf $JVT $OUT
  printf 'not a features file\n' > badf.txt
  expect 1 "Features file 'badf.txt' could not be read; the model is unchanged." -- \
    "$CLI" test --model hcrf $JVT --model-file m.txt --features-file badf.txt
  expect 1 "cannot create a file next to 'nodir/out.txt'" -- "$CLI" test --model hcrf $JVT $OUT --output nodir/out.txt
  expect 1 "--output and --stats name the same file 'same.txt'" -- \
    "$CLI" test --model hcrf $JVT $OUT --output same.txt --stats same.txt
  # A good test writes the output file whole and appends the report.
  "$CLI" test --model hcrf $JVT $OUT --output out.txt --stats stats.txt > report.txt || fail "test failed"
  [ "$(wc -l < out.txt)" = 370 ] || fail "output file does not hold one line per sequence"
  [ -s report.txt ] && fail "the report went to standard output although a statistics file was given"
  grep -q "^Ov:" stats.txt || fail "no report in the statistics file"
  "$CLI" test --model hcrf $JVT $OUT --stats stats.txt > /dev/null
  [ "$(grep -c '^Ov:' stats.txt)" = 2 ] || fail "the report was not appended"
  ls ./*.tmp-* 2> /dev/null && fail "temporary files left behind"
  ;;
mpi)
  run() {
    local np=$1; shift
    local pass=()
    while [ "$1" = -x ]; do pass+=("$1" "$2"); shift 2; done
    # mpirun forwards its standard input to rank 0: keep it off the tables of rows.
    timeout 120 "$MPIRUN" --allow-run-as-root --oversubscribe --bind-to none "${pass[@]}" -np "$np" "$CLI" "$@" < /dev/null
  }
  awk -v L=40 -f "$SRC/tests/cli/slice_blocks.awk" "$DATA/gesturephase/train.features" > gs.features
  awk -v L=40 -f "$SRC/tests/cli/slice_blocks.awk" "$DATA/gesturephase/train.labels" > gs.labels
  GS="--data-features gs.features --data-labels gs.labels"
  # model | data | settings (131 and 270 sequences: 5 and 9 blocks of 32)
  while IFS='|' read -r name data settings; do
    [ -z "$name" ] && continue
    # shellcheck disable=SC2086
    "$CLI" train $data $settings --threads 1 --debug-level 0 --model-file m.$name --features-file f.$name \
      --weights-out w.$name || fail "$name: training alone failed"
    for np in 1 2 4; do
      for ex in gather fold; do
        # shellcheck disable=SC2086
        run $np train $data $settings --threads 1 --debug-level 0 --exchange $ex --model-file m.$name.$np.$ex \
          --features-file f.$name.$np.$ex --weights-out w.$name.$np.$ex > /dev/null || fail "$name: -np $np $ex failed"
        cmp -s w.$name.1.gather w.$name.$np.$ex || fail "$name: weights of -np $np ($ex) differ from -np 1"
        cmp -s f.$name f.$name.$np.$ex || fail "$name: features file of -np $np differs"
      done
    done
    close_weights w.$name w.$name.1.gather || fail "$name: weights under mpirun differ from training alone"
    cmp -s m.$name m.$name.4.fold || fail "$name: model file of -np 4 differs from training alone"
  done <<ROWS
crf|$GS|--model crf --max-iterations 3 --seed 1 --regularization 3
hcrf|$JV|--model hcrf --max-iterations 4 --seed 7 --progress --inference exact
ghcrf|$JV|--model ghcrf --hidden 2 --optimizer cg --max-iterations 2
ldcrf|$GS|--model ldcrf --hidden 2 --optimizer cg --max-iterations 2 --init random_mean_stddev --seed 5
ROWS
  # Restarts and feature scaling (ghcrf: its Gaussian start reads the scaled
  # statistics): the same bits for 1, 2 and 4 processes, close to training
  # alone, and the scaling in the model file.
  for name in hcrf ghcrf; do
    STARTS="$JV --model $name --hidden 2 --max-iterations 3 --seed 7 --restarts 3 --feature-scaling
            --threads 1 --debug-level 0"
    # shellcheck disable=SC2086
    "$CLI" train $STARTS --model-file ms.$name --features-file fs.$name --weights-out ws.$name \
      || fail "$name with restarts: training alone failed"
    for np in 1 2 4; do
      # shellcheck disable=SC2086
      run $np train $STARTS --model-file ms.$name.$np --features-file fs.$name.$np --weights-out ws.$name.$np \
        > /dev/null || fail "$name with restarts: -np $np failed"
      cmp -s ws.$name.1 ws.$name.$np || fail "$name with restarts: weights of -np $np differ from -np 1"
      cmp -s ms.$name.1 ms.$name.$np || fail "$name with restarts: model file of -np $np differs from -np 1"
    done
    close_weights ws.$name ws.$name.1 || fail "$name with restarts: weights under mpirun differ from training alone"
    grep -qx featureScaling ms.$name.4 || fail "$name with restarts: no scaling in the model file"
  done
  # The annealing engine logs to "asa_out" in the working folder: once, from rank 0.
  awk 'BEGIN { srand(4); for (i = 0; i < 70; i++) { print "2,3"; for (r = 0; r < 2; r++)
    printf "%.3f,%.3f,%.3f\n", rand(), rand(), rand() } }' > tiny.features
  awk 'BEGIN { for (i = 0; i < 70; i++) { print "3,1"; print i % 2; print 1; print 0 } }' > tiny.labels
  TINY="--model crf --optimizer asa --max-iterations 3 --seed 2 --threads 1 --debug-level 0
        --data-features tiny.features --data-labels tiny.labels --model-file ma.txt --features-file fa.txt"
  # shellcheck disable=SC2086
  "$CLI" train $TINY --weights-out wa.1 || fail "asa alone failed"
  rm -f asa_out
  # shellcheck disable=SC2086
  run 3 train $TINY --weights-out wa.3 || fail "asa -np 3 failed"
  cmp -s wa.1 wa.3 || fail "asa: weights of -np 3 differ from training alone"
  [ "$(grep -c 'ADAPTIVE SIMULATED ANNEALING' asa_out)" = 1 ] || fail "asa_out does not hold exactly one log"

  # test under mpirun labels on rank 0 alone: one report, the whole output file.
  "$CLI" train $JV $OUT --model hcrf --max-iterations 2 --seed 3 --debug-level 0 || fail "training failed"
  run 2 test --model hcrf $JVT $OUT --output o.txt > report.txt || fail "test under mpirun failed"
  [ "$(grep -c '^Ov:' report.txt)" = 1 ] || fail "test under mpirun printed $(grep -c '^Ov:' report.txt) reports"
  [ "$(wc -l < o.txt)" = 370 ] || fail "test under mpirun wrote a partial output file"

  # Only rank 0 prints: the summary lines appear once.
  run 4 train $JV --model hcrf --max-iterations 1 --seed 1 --threads 1 $OUT > out.log || fail "-np 4 failed"
  [ "$(grep -c '^F = ' out.log)" = 1 ] || fail "the summary is printed $(grep -c '^F = ' out.log) times"

  # Sequence 250 lies in the share of process 3 of 4: every process stops, none hangs.
  awk -v K=250 'BEGIN { FS = "," } state == 0 { n++; h = $1; r = 0; print; state = h > 0; next }
    { if (n == K && r == 0) sub(/^[^,]*/, "x"); print; if (++r == h) state = 0 }' \
    "$DATA/japvowels/train.features" > broken.features
  run 4 train --model hcrf --data-features broken.features --data-seqlabels "$DATA/japvowels/train.seqlabels" \
    --model-file mb.txt --features-file fb.txt --max-iterations 1 > out.log 2> err.log
  status=$?
  [ $status != 0 ] && [ $status != 124 ] || fail "a broken share gave status $status"
  grep -qF "quorvel-cli (process 3): process 3: the features file 'broken.features': sequence 250 is not a well-formed matrix block" err.log ||
    fail "process 3 did not name the broken sequence"
  for r in 0 1 2; do
    grep -qF "quorvel-cli (process $r): stopped: process 3 failed to read its share of the data" err.log ||
      fail "process $r did not say why it stopped"
  done
  ls mb.txt fb.txt 2> /dev/null && fail "a stopped job wrote files"
  # One process failing in the middle of a training (the test hook makes
  # process R run out of memory in its N-th exchange) ends the whole job:
  # the others do not wait for it forever, and nothing is written.
  for hook in 2:3 0:2 3:1; do
    for ex in gather fold; do
      QUORVEL_CLI_TEST_FAIL=$hook run 4 -x QUORVEL_CLI_TEST_FAIL train --model hcrf $JV --model-file mf.txt \
        --features-file ff.txt --max-iterations 50 --threads 1 --debug-level 0 --exchange $ex > out.log 2> err.log
      status=$?
      [ $status != 0 ] && [ $status != 124 ] || fail "a process failing ($hook, $ex) gave status $status"
      grep -qF "quorvel-cli (process ${hook%%:*}): not enough memory to train with bfgs" err.log ||
        { fail "the failing process ($hook, $ex) did not say why"; cat err.log; }
      ls mf.txt* ff.txt* 2> /dev/null && fail "a job ended by a failing process left files"
    done
  done

  # Processes given different settings or commands are refused before
  # training (status 2), process 0 naming each option and the processes.
  # mpirun forwards its standard input to rank 0: keep it off the table of rows.
  mpmd() { timeout 120 "$MPIRUN" --allow-run-as-root --oversubscribe -np 1 "$CLI" $1 : -np 1 "$CLI" $2 < /dev/null; }
  BASE="--model hcrf $JV --model-file mx.txt --features-file fx.txt --max-iterations 1 --debug-level 0"
  while IFS='|' read -r pattern args0 args1; do
    [ -z "$pattern" ] && continue
    mpmd "$args0" "$args1" > out.log 2> err.log
    status=$?
    [ $status = 2 ] || fail "status $status (want 2) for '$args0' against '$args1'"
    grep -qF -- "$pattern" err.log || { fail "no '$pattern' for '$args0' against '$args1'"; cat err.log; }
    ls mx.txt* fx.txt* 2> /dev/null && fail "a refused job wrote files"
  done <<ROWS
--regularization: '0' on process 0; '10' on process 1|train $BASE --regularization 0|train $BASE --regularization 10
--regularization: '10' on process 0; '(not given)' on process 1|train $BASE --regularization 10|train $BASE
--max-iterations: '1' on process 0; '5' on process 1|train $BASE|train $BASE --max-iterations 5
--exchange: 'gather' on process 0; 'fold' on process 1|train $BASE --exchange gather|train $BASE
the command: 'train' on process 0; 'test' on process 1|train $BASE|test --model hcrf $JV --model-file mx.txt --features-file fx.txt
--model: 'hcrf' on process 0; 'ghcrf' on process 1|train $BASE|train $BASE --model ghcrf
--hidden: '3' on process 0; '4' on process 1|train $BASE|train $BASE --hidden 4
--optimizer: 'bfgs' on process 0; 'cg' on process 1|train $BASE|train $BASE --optimizer cg
--window: '0' on process 0; '1' on process 1|train $BASE|train $BASE --window 1
--timing: '(not given)' on process 0; 'given' on process 1|train $BASE|train $BASE --timing
--help: '(not given)' on process 0; 'given' on process 1|train $BASE|train $BASE --help
--data-labels: '(not given)' on process 0; 'given' on process 1|train $BASE|train $BASE --data-labels gs.labels
quorvel-cli (process 1): --hidden '0': Number of hidden states must be a whole number, 1 or more (at most 2147483647). [quorvel:invalidValue]|train $BASE|train $BASE --hidden 0
quorvel-cli (process 0): --optimizer 'sgd' trains in one process only; under mpirun use lbfgs, bfgs or cg|train $BASE --optimizer sgd|train $BASE --optimizer sgd
ROWS
  # Threads may differ: the bits do not depend on them.
  "$CLI" train $BASE --seed 4 --max-iterations 3 --threads 1 --weights-out wt.1 || fail "training alone failed"
  mpmd "train $BASE --seed 4 --max-iterations 3 --threads 1 --weights-out wt.2" \
    "train $BASE --seed 4 --max-iterations 3 --threads 3" > /dev/null || fail "processes with different thread counts failed"
  cmp -s wt.1 wt.2 || fail "processes with different thread counts gave other weights"

  # The MPI part is a module beside the program, loaded only under mpirun:
  # a copy of the program without it says so when mpirun starts it.
  cp "$CLI" ./alone-cli
  OMPI_COMM_WORLD_SIZE=1 ./alone-cli train --help > out.log 2> err.log
  [ $? = 1 ] && grep -qF "started by mpirun, but the MPI part '$WORK/quorvel-cli-mpi.so' cannot be loaded" err.log ||
    { fail "a program without its MPI part under mpirun"; cat err.log; }
  ./alone-cli train --help > /dev/null || fail "a program without its MPI part did not run alone"
  rm -f ./alone-cli

  run 2 train --model hcrf --data-features missing.features --data-seqlabels "$DATA/japvowels/train.seqlabels" \
    $OUT > out.log 2> err.log && fail "a missing file did not fail"
  grep -qF "quorvel-cli (process 1): stopped: process 0 failed to read the data: cannot open the features file 'missing.features'" err.log ||
    fail "process 1 did not say why it stopped"
  ;;
esac
[ $failures = 0 ] && echo "all passed" || { echo "$failures failure(s)"; exit 1; }
