#!/bin/sh
# Formats every C and C++ source the project tracks with .clang-format,
# or with --check reports the files that differ from it (exit status 1).
set -e
cd "$(dirname "$0")/.."
FMT=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$FMT" ]; then
  echo "format: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
files=$(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ "$1" = "--check" ]; then
  bad=""
  for f in $files; do
    if ! "$FMT" --style=file "$f" | cmp -s - "$f"; then bad="$bad $f"; fi
  done
  if [ -n "$bad" ]; then
    echo "format: these files differ from .clang-format (run scripts/format.sh):" >&2
    for f in $bad; do echo "  $f" >&2; done
    exit 1
  fi
  echo "format: all $(echo "$files" | wc -w) C/C++ files follow .clang-format"
else
  echo "$files" | xargs "$FMT" --style=file -i
fi
