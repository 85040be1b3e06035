#!/usr/bin/env bash
# Cross-builds quelt.exe with the project's Windows toolchain file and runs it
# under wine, without a console, on the example board beside the Linux build:
#
#   tests/windows/run-wine.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR]
#
# (defaults build and build-windows, from the project root). The Linux build
# must already be built; it provides the board tool and the bulletins that the
# Windows program must match byte for byte. Checked:
#   - the portable test programs (base, bulletin, screen, console, failure,
#     images), the in-process whole runs (run, its signal tests aside) and the file
#     layer's tests (tests/windows/files_test.cpp, on a wine drive mapped to a
#     test directory) pass under wine;
#   - quelt.exe /? exits 0;
#   - a first run (no bulletins yet) and a second one (replacing them) exit 0
#     and write the same bulletins as the Linux program, with no other file
#     left in the bulletin directory;
#   - with QUELT.ANS read-only both programs end with the same code and the
#     same failure line, and leave both bulletins as they were;
#   - every line on standard error begins with "quelt: ": the failure's line
#     of that run, and the error screen's message of a run without templates;
#   - the release zip holds QUELT.EXE, QUELT.DOC (CR LF) and the templates;
#   - in a console (a pseudo-terminal): the console host's checks
#     (quelt-console-check.exe reads cells, attributes, cursor, colours, the
#     active buffer and the input mode back through the console API, types keys
#     and Ctrl-C, and a fault that ends the process; and the host that draws
#     with escape sequences, whose frame must reach the terminal), a run with the show on
#     the example board exits 0 with the same bulletins, and one given Ctrl-C
#     during the show exits 255.
# The board's directories are named in Windows form: drive letters in either
# case, both separators, names in another case than on the disk.
#
# Without the mingw-w64 compiler or wine the script says SKIPPED and why, and
# exits 0.
set -euo pipefail
cd "$(dirname "$0")/../.."

linux_build=$(cd "${1:-build}" && pwd)
windows_build=${2:-build-windows}

skip() {
    echo "run-wine.sh: SKIPPED: $*"
    exit 0
}
fail() {
    echo "run-wine.sh: FAILED: $*" >&2
    exit 1
}

command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
    skip "no mingw-w64 compiler (Debian's g++-mingw-w64-x86-64-posix)"
wine=$(command -v wine64 || command -v wine) || skip "no wine (Debian's wine and wine64)"
for program in quelt quelt-board; do
    [ -x "$linux_build/$program" ] || fail "$linux_build/$program is missing: build the Linux tree first"
done

mkdir -p "$windows_build"
windows_build=$(cd "$windows_build" && pwd)
# A wine installation of the build's own, made on first use; the picture
# compiler of the cross build runs under it too.
export WINEPREFIX=$windows_build/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -d "$WINEPREFIX" ]; then
    "$wine" wineboot --init >/dev/null 2>&1 || true
fi

echo "== cross-build quelt.exe and the tests that Windows runs"
# GoogleTest has no Windows build to find: the tests are built only with its
# sources at hand.
googletest_sources=OFF
if [ -f /usr/src/googletest/CMakeLists.txt ]; then
    googletest_sources=ON
fi
cmake -S . -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE="$PWD/tools/toolchain-windows.cmake" \
    -DQUELT_WERROR=ON -DQUELT_TESTS="$googletest_sources" >/dev/null
cmake --build "$windows_build" --target quelt quelt-console-check -j "$(nproc)" >/dev/null
exe=$windows_build/quelt.exe
[ -f "$exe" ] || fail "no $exe after the build"

# The portable test programs, the whole runs and the file layer's tests, run
# by ctest under wine; the file tests on drive Q: mapped to a directory of
# their own, named with a drive letter in lower case.
if [ "$googletest_sources" = ON ]; then
    echo "== the tests under wine (the file tests on a mapped drive)"
    cmake --build "$windows_build" -j "$(nproc)" --target quelt-windows-files-tests \
        quelt-windows-display-tests base_tests \
        bulletin_tests screen_tests console_tests failure_tests images_test run_tests >/dev/null
    drive_dir=$windows_build/drive-q
    rm -rf "$drive_dir"
    mkdir -p "$drive_dir" "$WINEPREFIX/dosdevices"
    ln -sfn "$drive_dir" "$WINEPREFIX/dosdevices/q:"
    # A test program that wine fails to start at all (seen now and then on a
    # fresh prefix: the test ends in a few milliseconds without a line of
    # output) is started once more; a test that runs and fails fails both times.
    QUELT_WINDOWS_TEST_DIR='q:\' ctest --test-dir "$windows_build" -j "$(nproc)" --no-tests=error \
        --repeat until-pass:2 --output-on-failure >"$windows_build/ctest.log" 2>&1 || {
        cat "$windows_build/ctest.log"
        fail "tests failed under wine"
    }
    grep -E "tests passed|tests failed" "$windows_build/ctest.log"
else
    echo "run-wine.sh: the tests under wine SKIPPED: no GoogleTest sources (Debian's googletest)"
fi

# Runs the Windows program without a console or terminal: no standard input, its
# output in files, in a session of its own.
run_windows() {
    setsid "$wine" "$exe" "$@" </dev/null
}

echo "== quelt.exe /?"
status=0
run_windows '/?' >"$windows_build/help.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "quelt.exe /? exited with $status"

work=$windows_build/wine-board
rm -rf "$work"
# One board, copied for each program so that each writes its own bulletins.
mkdir -p "$work/board/templates" "$work/board/bulletins"
cp examples/board/*.ANS examples/board/*.ASC "$work/board/templates/"
"$linux_build/quelt-board" --ra "$work/board/ra" --fd "$work/board/fd" --bulletin-path ../bulletins
cp -r "$work/board" "$work/linux"
cp -r "$work/board" "$work/windows"

# The directory in Windows form (wine's drive Z: is the root), in other case:
# Z:\...\RA with backslashes, z:/.../Fd with slashes.
windows_path() {
    local path=$1 separator=$2 drive=$3
    printf '%s:%s' "$drive" "${path//\//$separator}"
}
ra_windows=$(windows_path "$work/windows/RA" '\' Z)
fd_windows=$(windows_path "$work/windows/Fd" / z)

# Runs both programs on their boards; each one's exit code and standard output
# are kept beside its board.
run_both() {
    local label=$1
    local linux_status=0 windows_status=0
    (cd "$work/linux/templates" && RA="$work/linux/ra" FD="$work/linux/fd" \
        "$linux_build/quelt" </dev/null >"$work/linux.$label.out" 2>/dev/null) || linux_status=$?
    (cd "$work/windows/templates" && RA="$ra_windows" FD="$fd_windows" \
        run_windows >"$work/windows.$label.out" 2>"$work/windows.$label.err") || windows_status=$?
    echo "$linux_status" >"$work/linux.$label.status"
    echo "$windows_status" >"$work/windows.$label.status"
}

# Both bulletin directories hold the same files with the same bytes.
same_bulletins() {
    local label=$1
    local linux_files windows_files
    linux_files=$(cd "$work/linux/bulletins" && ls -A)
    windows_files=$(cd "$work/windows/bulletins" && ls -A)
    [ -n "$linux_files" ] || fail "$label: the Linux program wrote no bulletin"
    [ "$linux_files" = "$windows_files" ] ||
        fail "$label: bulletin files differ: Linux [$linux_files], Windows [$windows_files]"
    for file in $linux_files; do
        cmp "$work/linux/bulletins/$file" "$work/windows/bulletins/$file" ||
            fail "$label: $file differs from the Linux program's"
    done
}

expect_status() {
    local label=$1 expected=$2
    for side in linux windows; do
        local status
        status=$(cat "$work/$side.$label.status")
        [ "$status" = "$expected" ] || {
            cat "$work/$side.$label.out" "$work/$side.$label.err" 2>/dev/null >&2 || true
            fail "$label: the $side program exited with $status, not $expected"
        }
    done
}

for label in first second; do
    echo "== $label run on the example board"
    run_both "$label"
    expect_status "$label" 0
    same_bulletins "$label"
done

echo "== QUELT.ANS read-only"
for side in linux windows; do
    cp -p "$work/$side/bulletins/QUELT.ANS" "$work/$side/bulletins/QUELT.ASC" "$work/$side/"
    # Without its owner-write bit, which wine shows as the read-only attribute.
    chmod a-w "$work/$side/bulletins/QUELT.ANS"
done
run_both read-only
linux_status=$(cat "$work/linux.read-only.status")
[ "$linux_status" != 0 ] || fail "read-only: the Linux program replaced a read-only bulletin"
expect_status read-only "$linux_status"
cmp "$work/linux.read-only.out" "$work/windows.read-only.out" ||
    fail "read-only: the failure lines differ"
for side in linux windows; do
    for file in QUELT.ANS QUELT.ASC; do
        cmp "$work/$side/$file" "$work/$side/bulletins/$file" ||
            fail "read-only: the $side program changed $file"
    done
done
same_bulletins read-only

echo "== standard error names the program"
[ -s "$work/windows.read-only.err" ] || fail "read-only: nothing on standard error"
if tr -d '\r' <"$work/windows.read-only.err" | grep -v '^quelt: ' >&2; then
    fail "read-only: a line on standard error does not begin with 'quelt: '"
fi
mkdir -p "$work/no-templates"
status=0
(cd "$work/no-templates" && RA="$ra_windows" FD="$fd_windows" \
    run_windows >"$work/no-templates.out" 2>"$work/no-templates.err") || status=$?
[ "$status" = 1 ] || fail "without templates quelt.exe exited with $status, not 1"
[ "$(tr -d '\r' <"$work/no-templates.err")" = "quelt: No custom ANS/ASC files found" ] ||
    fail "without templates standard error held: $(cat "$work/no-templates.err")"

# In a console: wine makes one of a pseudo-terminal, which script(1) provides.
# script(1) runs its command with $SHELL, whatever that is where the tests run;
# bash is named, because the Ctrl-C below reaches the whole foreground group as
# SIGINT and only bash goes on to report the status of a program that handled
# it (dash ends at once with 130, as if the program had been killed).
if command -v script >/dev/null && command -v bash >/dev/null; then
    export SHELL
    SHELL=$(command -v bash)
    echo "== the console host, read back through the console API"
    report=$windows_build/console-check.log
    rm -f "$report"
    timeout 120 script -qec "'$wine' '$windows_build/quelt-console-check.exe' '$report'" /dev/null \
        </dev/null >"$windows_build/console-check.pty" 2>&1 || true
    cat "$report" 2>/dev/null || true
    grep -q "^console checks passed" "$report" 2>/dev/null || fail "the console checks did not pass"
    # The frame that the checks drew with escape sequences reached the terminal.
    grep -aq "TERMINAL FRAME" "$windows_build/console-check.pty" ||
        fail "the frame written as escape sequences did not reach the terminal"

    echo "== a run in a console on the example board"
    rm -f "$work/windows/bulletins/"*
    timeout 120 script -qec "cd '$work/windows/templates' && RA='$ra_windows' FD='$fd_windows' \
        '$wine' '$exe'; echo \"exit code \$?\"" /dev/null </dev/null >"$work/console-run.out" 2>&1 ||
        fail "the run in a console did not end"
    grep -aq "exit code 0" "$work/console-run.out" || fail "the run in a console did not exit with 0"
    # wine shows the console in the terminal: the progress picture's credit line was drawn.
    grep -aq "QuElT v" "$work/console-run.out" || fail "the run in a console showed nothing"
    same_bulletins console

    echo "== Ctrl-C during the show"
    # Ctrl-C goes in once the progress picture's credit line has been drawn,
    # so that it reaches the show however long wine takes to start.
    break_out=$work/console-break.out
    rm -f "$break_out"
    (
        for _ in $(seq 600); do
            grep -aq "QuElT v" "$break_out" 2>/dev/null && break
            sleep 0.1
        done
        printf '\003'
        sleep 2
    ) | timeout 120 script -qec "cd '$work/windows/templates' && \
        RA='$ra_windows' FD='$fd_windows' '$wine' '$exe'; echo \"exit code \$?\"" /dev/null \
        >"$break_out" 2>&1 || {
        status=$?
        tail -c 2000 "$break_out" | cat -v >&2 || true
        [ "$status" -ne 124 ] || fail "the run given Ctrl-C did not end within 120 s"
        fail "the terminal session of the run given Ctrl-C ended with status $status"
    }
    grep -aq "exit code 255" "$break_out" || {
        tail -c 2000 "$break_out" | cat -v >&2 || true
        fail "Ctrl-C did not end the run with 255"
    }
else
    echo "run-wine.sh: the console checks SKIPPED: no script(1) and bash to give wine a terminal"
fi

echo "== the release zip"
cmake --build "$windows_build" --target quelt-release-zip >/dev/null
unpacked=$windows_build/release-check
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$windows_build/quelt-1.0.0-windows.zip")
release=$unpacked/quelt-1.0.0-windows
cmp "$release/QUELT.EXE" "$exe" || fail "the zip's QUELT.EXE is not the program built"
tr -d '\r' <"$release/QUELT.DOC" | cmp - QUELT.DOC || fail "the zip's QUELT.DOC is not the manual"
grep -q $'\r$' "$release/QUELT.DOC" || fail "the zip's QUELT.DOC has no CR LF line ends"
for template in examples/board/*.ANS examples/board/*.ASC; do
    cmp "$template" "$release/BOARD/$(basename "$template")" || fail "the zip lacks $template"
done

echo "run-wine.sh: quelt.exe passed under $("$wine" --version)"
