#!/bin/sh
# Installs what the build and the tests need from Debian packages.
# As root it runs apt-get; otherwise it prints the command to run.
set -e
PKGS="cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev octave octave-dev valgrind liblbfgs-dev clang clang-format libclang-rt-14-dev openmpi-bin libopenmpi-dev gnuplot-nox fonts-freefont-otf"
missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -z "$missing" ]; then
  exit 0
fi
if [ "$(id -u)" = "0" ]; then
  echo "Installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
else
  echo "Missing packages:$missing" >&2
  echo "Run: sudo apt-get update && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends$missing" >&2
  exit 1
fi
