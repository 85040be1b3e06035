#!/usr/bin/env bash
# Bulletin benchmark: quiet quelt runs against the plain cost of the same reads
# and writes, on a large board and on realistic ones.
#
#   bench/bulletins.sh [BUILD_DIR]      (default: build)
#
# Environment:
#   BENCH_RUNS        timed rounds on the large board (default 11)
#   BENCH_SMALL_RUNS  timed rounds on the realistic boards (default 51)
#   BENCH_RECORDS     records per data file of the large board (default 1000000)
#   BENCH_BOARDS      which boards (default "large example callers alternating binkd")
#   BENCH_LOG_SESSIONS  sessions a day in the binkd board's log of a year (default 800)
#   BENCH_SAVE=DIR    keep each board's bulletins in DIR/<board>/
#   BENCH_CHECK=DIR   compare each board's bulletins with those kept in DIR/<board>/
#   BENCH_CALLGRIND=1 also count the run's instructions with valgrind (repeatable)
#
# For each board, quelt-compare runs in turn, one untimed round first:
#   quelt  quelt /Q in the template folder
#   shell  bash: cat of every data file and template, then dd writing each
#          bulletin's size in 128 KiB blocks over the bulletin
#   floor  quelt-floor: the same reads in 1 MiB blocks, two new files of the
#          bulletins' sizes written in 1 MiB blocks and renamed over them
#   cat    cat of every data file and template (output to /dev/null)
# and prints medians, quartiles and ranges, and quelt's time over each other's
# round by round. On the example board quelt is also timed against cat alone.
# Sorted and alternating histories hold the same sessions, so quelt on one is
# also timed against quelt on the other. On the large board quelt with the web
# page (QUELT_HTML) is timed against quelt without it, and the page's size is
# held to at most three times QUELT.ANS.
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$script_dir")
given_build=${1:-build}
build=$(cd "$given_build" 2>/dev/null && pwd) || {
    echo "bulletins.sh: no build directory $given_build" >&2
    exit 2
}
runs=${BENCH_RUNS:-11}
small_runs=${BENCH_SMALL_RUNS:-51}
records=${BENCH_RECORDS:-1000000}
boards=${BENCH_BOARDS:-large example callers alternating binkd}
log_sessions=${BENCH_LOG_SESSIONS:-800}
for program in quelt quelt-board quelt-compare quelt-floor; do
    if [ ! -x "$build/$program" ]; then
        echo "bulletins.sh: $build/$program is missing; build the default target first" >&2
        exit 2
    fi
done

work=$build/bench-bulletins
rm -rf "$work"

# Writes board $1 with quelt-board's arguments $2...
make_board() {
    local dir=$work/$1
    shift
    mkdir -p "$dir/board" "$dir/ra" "$dir/fd" "$dir/bulletins"
    cp "$source_dir"/examples/board/*.ANS "$source_dir"/examples/board/*.ASC "$dir/board/"
    "$build/quelt-board" --ra "$dir/ra" --fd "$dir/fd" --bulletin-path ../bulletins "$@" >/dev/null
}

# One line per figure, printed together at the end.
summary=()

# Runs quelt once on board $1, keeps or checks its bulletins, and times it
# against the baselines with $2 rounds.
measure() {
    local name=$1 rounds=$2
    local dir=$work/$name
    local env=("RA=$dir/ra" "FD=$dir/fd")
    # A board with binkd's log lists its sessions instead of the histories'.
    local mail_files=("$dir/fd/INBOUND.HIS" "$dir/fd/OUTBOUND.HIS")
    if [ -f "$dir/log/binkd" ]; then
        env=("RA=$dir/ra" "QUELT_BINKD_LOG=$dir/log/binkd")
        mail_files=("$dir/log/binkd")
    fi
    if ! (cd "$dir/board" && env "${env[@]}" "$build/quelt" /Q </dev/null >/dev/null); then
        echo "bulletins.sh: quelt /Q failed on the $name board" >&2
        exit 1
    fi
    local flavour
    for flavour in ANS ASC; do
        local bulletin=$dir/bulletins/QUELT.$flavour
        if [ ! -s "$bulletin" ]; then
            echo "bulletins.sh: quelt wrote no QUELT.$flavour on the $name board" >&2
            exit 1
        fi
        if [ -n "${BENCH_SAVE:-}" ]; then
            mkdir -p "$BENCH_SAVE/$name"
            cp "$bulletin" "$BENCH_SAVE/$name/"
        fi
        if [ -n "${BENCH_CHECK:-}" ]; then
            if cmp "$bulletin" "$BENCH_CHECK/$name/QUELT.$flavour"; then
                summary+=("$name: QUELT.$flavour the same as the one kept")
            else
                summary+=("$name: QUELT.$flavour DIFFERS from the one kept")
            fi
        fi
    done
    local ans_bytes asc_bytes
    ans_bytes=$(stat -c %s "$dir/bulletins/QUELT.ANS")
    asc_bytes=$(stat -c %s "$dir/bulletins/QUELT.ASC")
    local inputs=()
    local file
    for file in "$dir/ra/LASTCALL.BBS" "${mail_files[@]}" \
        "$dir"/board/*.ANS "$dir"/board/*.ASC; do
        inputs+=("$file")
    done
    local input_bytes
    input_bytes=$(stat -c %s "${inputs[@]}" | awk '{ total += $1 } END { print total }')
    local shell_script="cat ${inputs[*]} >/dev/null &&
        dd if=/dev/zero of=$dir/bulletins/QUELT.ANS bs=128K count=$ans_bytes iflag=count_bytes status=none &&
        dd if=/dev/zero of=$dir/bulletins/QUELT.ASC bs=128K count=$asc_bytes iflag=count_bytes status=none"

    echo
    local mail
    if [ -f "$dir/log/binkd" ]; then
        mail="binkd's log of $(stat -c %s "$dir/log/binkd") bytes"
    else
        mail="$(($(stat -c %s "$dir/fd/INBOUND.HIS") / 102)) and $(($(stat -c %s "$dir/fd/OUTBOUND.HIS") / 102)) history records"
    fi
    echo "== $name board: $(($(stat -c %s "$dir/ra/LASTCALL.BBS") / 118)) callers," \
        "$mail; $input_bytes bytes read, $((ans_bytes + asc_bytes)) bytes of bulletins"
    if [ "${BENCH_CALLGRIND:-}" = 1 ] && command -v valgrind >/dev/null; then
        local counted
        counted=$(cd "$dir/board" && env "${env[@]}" valgrind --tool=callgrind \
            --callgrind-out-file=/dev/null "$build/quelt" /Q 2>&1 </dev/null |
            sed -n 's/.*Collected : *//p')
        echo "instructions of quelt /Q (callgrind): $counted"
    fi
    local report
    report=$("$build/quelt-compare" "$rounds" \
        -- quelt "$dir/board" "${env[@]}" "$build/quelt" /Q \
        -- shell "$dir/board" bash -c "$shell_script" \
        -- floor "$dir/board" "$build/quelt-floor" "$dir/bulletins/QUELT.ANS" "$ans_bytes" \
        "$dir/bulletins/QUELT.ASC" "$asc_bytes" "${inputs[@]}" \
        -- cat "$dir/board" cat "${inputs[@]}")
    echo "$report"
    # Leave the board with the run's own bulletins.
    (cd "$dir/board" && env "${env[@]}" "$build/quelt" /Q </dev/null >/dev/null)
    local ratio
    for ratio in shell floor cat; do
        summary+=("$name: quelt/$ratio $(echo "$report" | awk -v r="quelt/$ratio" '$1 == "ratio" && $2 == r { print $4 }')")
    done
    summary+=("$name: quelt peak RSS $(echo "$report" | awk '$1 == "quelt" { print $(NF - 1), $NF }')")
}

echo "machine: $(nproc) processors, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
for board in $boards; do
    case $board in
        large) make_board large --size "$records" && measure large "$runs" ;;
        example) make_board example && measure example "$small_runs" ;;
        callers) make_board callers --callers 200 --sessions 100000 --dates sorted &&
            measure callers "$small_runs" ;;
        alternating) make_board alternating --callers 200 --sessions 100000 --dates alternating &&
            measure alternating "$small_runs" ;;
        binkd) mkdir -p "$work/binkd/log" &&
            make_board binkd --callers 200 --sessions 2 --binkd-log "$work/binkd/log/binkd" \
                --log-sessions "$log_sessions" &&
            measure binkd "$runs" ;;
        *) echo "bulletins.sh: no board $board" >&2 && exit 2 ;;
    esac
done

if [ -d "$work/example" ]; then
    # Against cat alone, in turn: without the writes of the other baselines in
    # between, which the run's replacement of its bulletins then pays for.
    dir=$work/example
    inputs=("$dir/ra/LASTCALL.BBS" "$dir/fd/INBOUND.HIS" "$dir/fd/OUTBOUND.HIS" "$dir"/board/*.ANS
        "$dir"/board/*.ASC)
    echo
    echo "== example board: quelt against cat alone"
    report=$("$build/quelt-compare" "$small_runs" \
        -- quelt "$dir/board" "RA=$dir/ra" "FD=$dir/fd" "$build/quelt" /Q \
        -- cat "$dir/board" cat "${inputs[@]}")
    echo "$report"
    summary+=("example, against cat alone: $(echo "$report" | awk '$1 == "ratio" { print $4 }')")
fi

if [ -d "$work/large" ]; then
    # The web page (QUELT_HTML) made beside the bulletins, on the large board:
    # the quiet run with the page against the run without it, in turn, and
    # the page's size against the QUELT.ANS that it shows.
    dir=$work/large
    mkdir -p "$dir/www"
    (cd "$dir/board" && RA="$dir/ra" FD="$dir/fd" QUELT_HTML="$dir/www/index.html" \
        "$build/quelt" /Q </dev/null >/dev/null)
    page_bytes=$(stat -c %s "$dir/www/index.html")
    ans_bytes=$(stat -c %s "$dir/bulletins/QUELT.ANS")
    echo
    echo "== large board: quelt with the web page against quelt without it"
    echo "web page: $page_bytes bytes, QUELT.ANS: $ans_bytes bytes"
    report=$("$build/quelt-compare" "$runs" \
        -- page "$dir/board" "RA=$dir/ra" "FD=$dir/fd" "QUELT_HTML=$dir/www/index.html" \
        "$build/quelt" /Q \
        -- quelt "$dir/board" "RA=$dir/ra" "FD=$dir/fd" "$build/quelt" /Q)
    echo "$report"
    summary+=("large: with the page/without $(echo "$report" | awk '$1 == "ratio" { print $4 }')")
    summary+=("large: with the page, peak RSS $(echo "$report" | awk '$1 == "page" { print $(NF - 1), $NF }')")
    size=$(awk -v page="$page_bytes" -v ans="$ans_bytes" 'BEGIN { printf "%.2f", page / ans }')
    summary+=("large: web page/QUELT.ANS in bytes $size")
    if awk -v size="$size" 'BEGIN { exit !(size > 3) }'; then
        echo "bulletins.sh: the web page is $size times QUELT.ANS, more than 3" >&2
        exit 1
    fi
fi

if [ -d "$work/callers" ] && [ -d "$work/alternating" ]; then
    if cmp -s "$work/callers/bulletins/QUELT.ANS" "$work/alternating/bulletins/QUELT.ANS" &&
        cmp -s "$work/callers/bulletins/QUELT.ASC" "$work/alternating/bulletins/QUELT.ASC"; then
        echo
        echo "== alternating against sorted dates (the same sessions, the same bulletins)"
        report=$("$build/quelt-compare" "$small_runs" \
            -- alternating "$work/alternating/board" "RA=$work/alternating/ra" \
            "FD=$work/alternating/fd" "$build/quelt" /Q \
            -- sorted "$work/callers/board" "RA=$work/callers/ra" "FD=$work/callers/fd" \
            "$build/quelt" /Q)
        echo "$report"
        summary+=("alternating/sorted: $(echo "$report" | awk '$1 == "ratio" { print $4 }')")
    else
        echo "bulletins.sh: the sorted and alternating boards gave different bulletins" >&2
        exit 1
    fi
fi

echo
echo "== medians"
printf '%s\n' "${summary[@]}"
