#!/usr/bin/env bash
# Runs quelt on the example board "Harbour Light BBS".
#
#   examples/run-example.sh [BUILD_DIR] [QUELT_OPTIONS...]
#
# Run from the project root after building (BUILD_DIR defaults to build). The
# board is set up under BUILD_DIR/example: the templates in board/, the BBS
# directory (CONFIG.RA, LASTCALL.BBS) in ra/, the mail program's directory
# (INBOUND.HIS, OUTBOUND.HIS) in fd/, all dated today; the bulletins go to
# bulletins/. Options after the build directory go to quelt (/H lists handles,
# /D leaves hidden callers out, /X:2:280/1 leaves that node's sessions out).
# The script exits with quelt's exit code.
set -euo pipefail

given_build=${1:-build}
if [ $# -gt 0 ]; then
    shift
fi

if [ ! -d examples/board ]; then
    echo "run-example.sh: run me from the project root (examples/board not found)" >&2
    exit 2
fi
build=$(cd "$given_build" 2>/dev/null && pwd) || {
    echo "run-example.sh: no build directory $given_build; build first:" >&2
    echo "  cmake -S . -B build && cmake --build build -j" >&2
    exit 2
}
for program in quelt quelt-board; do
    if [ ! -x "$build/$program" ]; then
        echo "run-example.sh: $build/$program is missing; build the default target first" >&2
        exit 2
    fi
done

work=$build/example
rm -rf "$work/board" "$work/ra" "$work/fd"
mkdir -p "$work/board" "$work/bulletins"
cp examples/board/*.ANS examples/board/*.ASC "$work/board/"

# BulletinPath is relative, so it counts from the template folder where quelt runs.
"$build/quelt-board" --ra "$work/ra" --fd "$work/fd" --bulletin-path ../bulletins

status=0
(cd "$work/board" && RA="$work/ra" FD="$work/fd" "$build/quelt" "$@") || status=$?

echo
echo "quelt exited with code $status."
if [ "$status" -ne 0 ]; then
    exit "$status"
fi
echo "Bulletins in $work/bulletins:"
ls -l "$work/bulletins"
if [ ! -f "$work/bulletins/QUELT.ASC" ] && [ ! -f "$work/bulletins/QUELT.ANS" ]; then
    echo "(quelt wrote no bulletin)"
fi
if [ -f "$work/bulletins/QUELT.ASC" ]; then
    echo
    echo "---- QUELT.ASC ----"
    # The bulletin has DOS line ends; show it without the carriage returns.
    tr -d '\r' <"$work/bulletins/QUELT.ASC"
    echo "-------------------"
fi
if [ -f "$work/bulletins/QUELT.ANS" ]; then
    echo
    echo "To view the ANSI bulletin (code page 437) in a UTF-8 terminal:"
    echo "  iconv -f CP437 -t UTF-8 $work/bulletins/QUELT.ANS"
    echo "A UTF-8 terminal wraps a line later than callers' terminals, which follow DOS's"
    echo "ANSI.SYS; to see the bulletin as they draw it, render it with ansilove:"
    echo "  ansilove -t ans -c 80 -o $work/bulletin.png $work/bulletins/QUELT.ANS"
fi
exit "$status"
