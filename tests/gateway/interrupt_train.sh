#!/bin/bash
# A signal during a long training: starts octave-cli in the background on
# interrupt_session.m and sends the signal once the training has printed
# its first progress line.
# - INT (Ctrl-C): the training stops soon with the interrupt message,
#   Octave stays alive for the following command and exits normally.
# - TERM, HUP: the training stops soon keeping its best weights, and Octave
#   then ends as it does on that signal ("fatal: caught signal ...").
# Usage: interrupt_train.sh OCTAVE_CLI MEX_DIR SCRIPT_DIR WORK_DIR [SIGNAL]
set -u
octave=$1 mexdir=$2 scriptdir=$3 work=$4 sig=${5:-INT}
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
set -m  # background jobs keep the default SIGINT action
HOME="$work" "$octave" --no-gui -q -H -f --eval \
  "addpath('$mexdir'); addpath('$scriptdir'); interrupt_session" </dev/null >out.txt 2>&1 &
pid=$!
fail() { echo "FAIL: $*"; cat out.txt; [ -f result.txt ] && cat result.txt; kill -9 "$pid" 2>/dev/null; exit 1; }

# Generous limits: a busy machine may be slow to start and to stop. The
# signal goes once the optimiser reports progress, so the training is
# under way whatever the speed of the machine (it would run for minutes).
for ((i = 0; i < 1200; i++)); do
  grep -q '^Iteration' out.txt 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || fail "octave ended before the training started"
  sleep 0.1
done
grep -q '^Iteration' out.txt || fail "the training did not start within 120 s"
kill "-$sig" "$pid" || fail "could not signal octave"
sent=$(date +%s)
for ((i = 0; i < 1800; i++)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "octave still running 180 s after SIG$sig"
wait "$pid"; rc=$?
took=$(( $(date +%s) - sent ))
[ "$took" -le 60 ] || fail "stopping took $took s"
grep -q '^Training interrupted: stopped after' out.txt || fail "the training did not stop at once"
if [ "$sig" != INT ]; then
  # Octave's own ending on the signal: its message and a failing status.
  [ "$rc" -ne 0 ] || fail "octave exited with status 0 after SIG$sig"
  grep -q '^fatal: caught signal' out.txt || fail "octave did not end on SIG$sig"
  [ -f result.txt ] && fail "the session went on after SIG$sig"
  echo "SIG$sig: training stopped and octave ended ${took} s after the signal"
  exit 0
fi
[ "$rc" -eq 0 ] || fail "octave exited with status $rc"
[ -f result.txt ] || fail "no result written: the session did not survive"
grep -qx 'identifier=quorvel:interrupted' result.txt || fail "not the interrupt error"
grep -qx 'message=quorvel: Quorvel: Training interrupted by the user; the model keeps the best weights found so far.' result.txt \
  || fail "not the interrupt message"
grep -qx 'finite=1' result.txt || fail "the model lost its weights"
grep -qx 'next=2' result.txt || fail "the following command did not run"
iters=$(sed -n 's/^iterations=//p' result.txt)
[ "$iters" -lt 100000 ] || fail "the training ran to its iteration limit"
echo "stopped ${took} s after SIGINT, after $iters iterations"
