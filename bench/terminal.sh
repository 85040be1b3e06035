#!/usr/bin/env bash
# The terminal benchmark: the bytes an ordinary run's show sends with each
# colour method (played on the console model), then whole runs of the program
# on the example board in a pseudo-terminal, timed against the pause budget.
#
#   bench/terminal.sh [BUILD_DIR] [RUNS]
#
# Run from the project root after building (BUILD_DIR defaults to build).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
work=$build/bench-terminal
rm -rf "$work"
mkdir -p "$work/board" "$work/bulletins"
cp examples/board/*.ANS examples/board/*.ASC "$work/board/"
"$build/quelt-board" --ra "$work/ra" --fd "$work/fd" --bulletin-path ../bulletins >/dev/null

echo "== Bytes of the show, played on the console model"
"$build/quelt-terminal-bytes"
echo
echo "== Whole runs in a pseudo-terminal ($runs each)"
RA="$work/ra" FD="$work/fd" "$build/quelt-terminal-pacing" "$build/quelt" "$work/board" "$runs"
