#!/bin/sh
# Assembles the Octave package quorvel-<version>.tar.gz from the source tree.
#   package/make_package.sh [OUTDIR]      (default: the current folder)
# Layout: DESCRIPTION COPYING INDEX NEWS README.md, src/ (sources, Makefile,
# help files), inst/ (read_blocks, write_blocks, quorvel_fit, quorvel_predict,
# quorvel_select, quorvel_demo, demo/, data/).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-.}
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(sed -n 's/^Version: *//p' "$root/package/DESCRIPTION")
name=quorvel-$version
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
p=$stage/$name

mkdir -p "$p/src/quorvel" "$p/src/normbound" "$p/src/dendrix" "$p/src/help" \
         "$p/inst/demo" "$p/inst/data"
cp "$root/package/DESCRIPTION" "$root/package/INDEX" "$root/COPYING" \
   "$root/NEWS" "$root/README.md" "$p/"
cp "$root/package/Makefile" "$p/src/Makefile"

# quorvel: the C++ sources and headers of its subsystems, in their folders.
(cd "$root/src" && find data model features inference objectives optimizers toolbox gateway \
   -name '*.cpp' -o -name '*.h') | while read -r f; do
  mkdir -p "$p/src/quorvel/$(dirname "$f")"
  cp "$root/src/$f" "$p/src/quorvel/$f"
done
cp "$root"/modules/normbound/*.cpp "$root"/modules/normbound/*.h "$p/src/normbound/"
cp "$root"/modules/dendrix/*.cpp "$root"/modules/dendrix/*.h "$p/src/dendrix/"
cp "$root/src/gateway/quorvel.m" "$root/modules/normbound/normbound.m" \
   "$root/modules/dendrix/dendrix.m" "$p/src/help/"

cp "$root/src/gateway/read_blocks.m" "$root/src/gateway/write_blocks.m" \
   "$root/src/gateway/quorvel_fit.m" "$root/src/gateway/quorvel_predict.m" \
   "$root/src/gateway/quorvel_select.m" "$root/src/gateway/quorvel_demo.m" "$p/inst/"
cp "$root"/demo/*.m "$p/inst/demo/"
for d in gesturephase japvowels; do
  mkdir -p "$p/inst/data/$d"
  cp "$root/data/$d"/* "$p/inst/data/$d/"
done

tar -C "$stage" -czf "$out/$name.tar.gz" "$name"
echo "$out/$name.tar.gz"
