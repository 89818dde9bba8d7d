#!/bin/sh
# Every MEX file exports mexFunction and mexVersion.
set -e
for f in "$@"; do
  for sym in mexFunction mexVersion; do
    nm -D --defined-only "$f" | grep -q " T $sym\$" || { echo "$f does not export $sym"; exit 1; }
  done
done
echo "exports ok"
