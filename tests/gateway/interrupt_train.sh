#!/bin/bash
# Ctrl-C during a long training: starts octave-cli in the background on
# interrupt_session.m, sends SIGINT two seconds after the training began,
# and checks that the training stops soon with the interrupt message, that
# Octave stays alive for the following command, and exits normally.
# Usage: interrupt_train.sh OCTAVE_CLI MEX_DIR SCRIPT_DIR WORK_DIR
set -u
octave=$1 mexdir=$2 scriptdir=$3 work=$4
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
set -m  # background jobs keep the default SIGINT action
HOME="$work" "$octave" --no-gui -q -H -f --eval \
  "addpath('$mexdir'); addpath('$scriptdir'); interrupt_session" </dev/null >out.txt 2>&1 &
pid=$!
fail() { echo "FAIL: $*"; cat out.txt; [ -f result.txt ] && cat result.txt; kill -9 "$pid" 2>/dev/null; exit 1; }

# Generous limits: a busy machine may be slow to start and to stop.
for ((i = 0; i < 1200; i++)); do
  [ -f started ] && break
  kill -0 "$pid" 2>/dev/null || fail "octave ended before the training started"
  sleep 0.1
done
[ -f started ] || fail "the training did not start within 120 s"
sleep 2
kill -INT "$pid" || fail "could not signal octave"
sent=$(date +%s)
for ((i = 0; i < 1800; i++)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "octave still running 180 s after SIGINT"
wait "$pid"; rc=$?
took=$(( $(date +%s) - sent ))
[ "$rc" -eq 0 ] || fail "octave exited with status $rc"
[ -f result.txt ] || fail "no result written: the session did not survive"
grep -qx 'identifier=quorvel:interrupted' result.txt || fail "not the interrupt error"
grep -qx 'message=quorvel: Quorvel: Training interrupted by the user; the model keeps the best weights found so far.' result.txt \
  || fail "not the interrupt message"
grep -qx 'finite=1' result.txt || fail "the model lost its weights"
grep -qx 'next=2' result.txt || fail "the following command did not run"
iters=$(sed -n 's/^iterations=//p' result.txt)
[ "$iters" -lt 100000 ] || fail "the training ran to its iteration limit"
[ "$took" -le 60 ] || fail "stopping took $took s"
echo "stopped ${took} s after SIGINT, after $iters iterations"
