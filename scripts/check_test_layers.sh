#!/bin/sh
# Checks the layout of the tests (it does not count them):
#   - every folder of src/ and modules/ (and tools/quorvel_cli, package/)
#     has its test folder: src/<a>[/<b>] -> tests/<a>[/<b>],
#     modules/<m> -> tests/<m>, tools/quorvel_cli -> tests/cli,
#     package -> tests/package;
#   - every CTest name starts with "<layer>." for one of the layers, the
#     folders tests/CMakeLists.txt adds (it writes them to
#     <build>/test_layers.txt);
#   - for every layer L, `ctest -R L` selects exactly the tests named L.*
#     (no other test's name contains L).
# Usage: scripts/check_test_layers.sh [build folder (default build)]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
status=0
fail() {
  echo "check_test_layers: $*"
  status=1
}

# Test folders mirror the code.
for d in $(cd "$ROOT" && find src modules -mindepth 1 -type d | sort); do
  t=tests/${d#src/}
  t=${t#tests/modules/}
  case $t in tests/*) ;; *) t=tests/$t ;; esac
  [ -d "$ROOT/$t" ] || fail "$d has no test folder $t"
done
[ -d "$ROOT/tests/cli" ] || fail "tools/quorvel_cli has no test folder tests/cli"
[ -d "$ROOT/tests/package" ] || fail "package has no test folder tests/package"

LAYERS=$(cat "$BUILD/test_layers.txt" 2>/dev/null || true)
[ -n "$LAYERS" ] || fail "no layer list in $BUILD/test_layers.txt (configure the build with the tests)"

cd "$BUILD"
names() { ctest -N "$@" | sed -n 's/^ *Test *#[0-9]*: *//p' | sort; }
ALL=$(names)
[ -n "$ALL" ] || fail "ctest lists no test in $BUILD"

# One known prefix per test.
pattern=$(printf '%s\n' $LAYERS | sed 's/.*/^&\\./' | paste -sd'|' -)
stray=$(printf '%s\n' "$ALL" | grep -Ev "$pattern" || true)
[ -z "$stray" ] || fail "tests without a layer prefix:
$stray"

# ctest -R <layer> selects that layer and nothing else.
for L in $LAYERS; do
  selected=$(names -R "$L")
  expected=$(printf '%s\n' "$ALL" | grep "^$L\\." || true)
  [ -n "$expected" ] || fail "layer $L has no test"
  if [ "$selected" != "$expected" ]; then
    extra=$(printf '%s\n' "$selected" | grep -v "^$L\\." || true)
    fail "ctest -R $L also selects:
$extra"
  fi
done
[ $status -eq 0 ] && echo "check_test_layers: $(printf '%s\n' $LAYERS | wc -l) layers, each test under one prefix"
exit $status
