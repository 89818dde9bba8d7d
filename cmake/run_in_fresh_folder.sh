#!/bin/sh
# Empties (or makes) a folder and runs a command inside it.
# Usage: run_in_fresh_folder.sh FOLDER COMMAND [ARGUMENT ...]
set -e
rm -rf "$1"
mkdir -p "$1"
cd "$1"
shift
exec "$@"
