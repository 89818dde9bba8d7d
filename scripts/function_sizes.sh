#!/bin/sh
# Lists the functions in src/, modules/ and tools/ whose bodies are longer
# than N lines (default 80), using clang-tidy on a build folder configured with
# -DCMAKE_EXPORT_COMPILE_COMMANDS=ON.  Usage: scripts/function_sizes.sh [BUILD] [N]
set -e
cd "$(dirname "$0")/.."
BUILD=${1:-build}
N=${2:-80}
TIDY=$(command -v clang-tidy-14 || command -v clang-tidy)
if [ ! -f "$BUILD/compile_commands.json" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi
root=$(pwd)
git ls-files 'src/*.cpp' 'modules/*.cpp' 'tools/*.cpp' |
  xargs -P "$(nproc)" -n 4 "$TIDY" -p "$BUILD" --quiet \
    --header-filter="$root/(src|modules|tools)/.*" \
    --checks='-*,readability-function-size' \
    --config="{CheckOptions: [{key: readability-function-size.LineThreshold, value: $N}]}" 2>/dev/null |
  grep -E 'warning: function|note: [0-9]+ lines' |
  sed -E "s|$root/||; s/: warning: function '([^']*)'.*/ \1/; s/^.*note: ([0-9]+) lines.*/\1 lines/" |
  paste -d' ' - - | sort -u
