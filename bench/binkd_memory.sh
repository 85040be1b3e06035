#!/usr/bin/env bash
# The peak memory of a quiet run on binkd's logs made to cost the most: millions
# of sessions of today that open and never end, or that are all to be listed,
# or calls that nobody answers and that never end. Each log is written for
# today into the build folder, the run's peak resident set is taken from GNU
# time, and the lines it listed and what it said on standard error are shown.
#
#   bench/binkd_memory.sh [BUILD_DIR] [OTHER_QUELT]
#
# BENCH_FLOOD_SESSIONS  sessions in each log (default 4000000)
# OTHER_QUELT, when given, is measured on the same logs too (an older build,
# say).
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$script_dir")
build=$(cd "${1:-build}" 2>/dev/null && pwd) || {
    echo "binkd_memory.sh: no build directory ${1:-build}" >&2
    exit 2
}
other=${2:-}
sessions=${BENCH_FLOOD_SESSIONS:-4000000}
for program in quelt quelt-board; do
    [ -x "$build/$program" ] || {
        echo "binkd_memory.sh: $build/$program is missing; build the default target first" >&2
        exit 2
    }
done
[ -x /usr/bin/time ] || {
    echo "binkd_memory.sh: GNU time (/usr/bin/time, Debian's time) is needed" >&2
    exit 2
}

work=$build/bench-binkd-memory
rm -rf "$work"
mkdir -p "$work/board" "$work/ra" "$work/fd" "$work/bulletins" "$work/log"
cp "$source_dir"/examples/board/*.ANS "$source_dir"/examples/board/*.ASC "$work/board/"
"$build/quelt-board" --ra "$work/ra" --fd "$work/fd" --bulletin-path ../bulletins >/dev/null
today=$(LC_ALL=C date +'%d %b')

# Writes the log $1 of $sessions sessions of today: "unended" ones that give
# their address and never end, "listed" ones that also end, "unanswered"
# calls that get no address and never end.
write_log() {
    awk -v kind="$1" -v n="$sessions" -v day="$today" 'BEGIN {
        for (pid = 1; pid <= n; ++pid) {
            time = sprintf("%02d:%02d:%02d", int(pid / 3600) % 24, int(pid / 60) % 60, pid % 60)
            if (kind == "unanswered") {
                printf "+ %s %s [%d] call to 2:%d/1@fidonet\n", day, time, pid, pid % 65536
                continue
            }
            printf "+ %s %s [%d] incoming session with 192.0.2.1\n", day, time, pid
            printf "+ %s %s [%d] addr: 2:%d/1@fidonet\n", day, time, pid, pid % 65536
            if (kind == "listed") {
                printf "+ %s %s [%d] done (from 2:%d/1@fidonet, OK)\n", day, time, pid, pid % 65536
            }
        }
    }' >"$work/log/$1"
}

# Runs program $1 on log $2: its peak resident set in KiB, the sessions it
# listed, and its standard error.
measure() {
    local program=$1 log=$2 label=$3
    rm -f "$work/bulletins"/*
    local status=0
    (cd "$work/board" && env -i RA="$work/ra" QUELT_BINKD_LOG="$work/log/$log" \
        /usr/bin/time -o "$work/time" -f %M "$program" /Q) 2>"$work/errors" || status=$?
    local listed
    listed=$(awk '/^  [0-9][0-9]:[0-9][0-9]  / { n++ } END { print n + 0 }' "$work/bulletins/QUELT.ASC" 2>/dev/null || echo 0)
    printf '| %s | %s | %s MiB | %s | %s | %s |\n' "$label" "$log" \
        "$(awk '{ printf "%.1f", $1 / 1024 }' "$work/time")" "$status" "$listed" \
        "$(sed "s|^quelt: $work/log/|quelt: |" "$work/errors" | tr '\n' ' ' | sed 's/|/\\|/g')"
}

echo "| Program | Log | Peak RSS | Exit | Sessions listed | Standard error |"
echo "|---|---|---|---|---|---|"
for log in unended listed unanswered; do
    write_log "$log"
    size=$(stat -c %s "$work/log/$log")
    echo "| | $log: $sessions sessions, $((size / 1000000)) MB | | | | |"
    measure "$build/quelt" "$log" "this build"
    if [ -n "$other" ]; then
        measure "$other" "$log" "other"
    fi
done
rm -rf "$work"
