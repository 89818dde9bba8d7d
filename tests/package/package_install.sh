#!/bin/sh
# Builds the package tarball and installs, loads, uses and removes it in a
# private prefix and HOME.
#   package_install.sh SOURCE_DIR WORK_DIR OCTAVE_CLI SESSION_SCRIPT
set -e
src=$1; work=$2; octave=$3; session=$4
rm -rf "$work"
mkdir -p "$work/home"
start=$(date +%s)
tarball=$("$src/package/make_package.sh" "$work")
echo "package: $tarball"
tar -tzf "$tarball" > "$work/contents.txt"
name=$(basename "$tarball" .tar.gz)
for f in DESCRIPTION COPYING INDEX NEWS src/Makefile src/help/quorvel.m \
         inst/read_blocks.m inst/write_blocks.m inst/demo/demo_quorvel.m \
         inst/quorvel_fit.m inst/quorvel_predict.m inst/quorvel_select.m inst/quorvel_demo.m \
         inst/data/japvowels/train.features inst/data/gesturephase/README.txt; do
  grep -qx "$name/$f" "$work/contents.txt" || { echo "missing in the package: $f"; exit 1; }
done
cd "$work"
status=0
HOME="$work/home" PKG_TARBALL="$tarball" PKG_WORK="$work" \
  "$octave" --no-gui -q -H -f "$session" </dev/null || status=$?
# 77: skipped (the session says why).
[ "$status" = 0 ] || exit "$status"
echo "package test took $(( $(date +%s) - start )) s"
