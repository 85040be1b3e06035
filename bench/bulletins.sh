#!/usr/bin/env bash
# Bulletin benchmark: how long a quiet quelt run takes on a large board compared
# with cat merely reading the same data, and how much memory the run needs.
#
#   bench/bulletins.sh [BUILD_DIR]      (default: build)
#
# Environment: BENCH_RECORDS (default 1000000) records in the callers log and in
# each session history; BENCH_RUNS (default 5) timed runs of each command.
#
# The board lives in BUILD_DIR/bench-bulletins: all eight templates, a callers
# log and two histories of BENCH_RECORDS records each, half of the sessions
# dated today. The baseline reads each data file as often as the run does
# (once: the run hands each line to both bulletins) with cat, and
# writes as many bytes as the two bulletins hold with dd in 128 KiB blocks,
# into the bulletin directory. Both are timed alternately in the same
# invocation; the best time of each counts.
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$script_dir")
given_build=${1:-build}
build=$(cd "$given_build" 2>/dev/null && pwd) || {
    echo "bulletins.sh: no build directory $given_build" >&2
    exit 2
}
records=${BENCH_RECORDS:-1000000}
runs=${BENCH_RUNS:-5}
for program in quelt quelt-board quelt-time-run; do
    if [ ! -x "$build/$program" ]; then
        echo "bulletins.sh: $build/$program is missing; build the default target first" >&2
        exit 2
    fi
done

work=$build/bench-bulletins
rm -rf "$work"
mkdir -p "$work/board" "$work/ra" "$work/fd" "$work/bulletins"
cp "$source_dir"/examples/board/*.ANS "$source_dir"/examples/board/*.ASC "$work/board/"
"$build/quelt-board" --ra "$work/ra" --fd "$work/fd" --bulletin-path ../bulletins \
    --size "$records"

cd "$work/board"
export RA=$work/ra FD=$work/fd
# The run reads each data file once, however many bulletins list its section.
data=("$RA/LASTCALL.BBS" "$FD/INBOUND.HIS" "$FD/OUTBOUND.HIS")

# One untimed run: it checks that the program works and fills the page cache.
if ! "$build/quelt" /Q </dev/null; then
    echo "bulletins.sh: quelt /Q failed; nothing to measure" >&2
    exit 1
fi
for flavour in ANS ASC; do
    if [ ! -s "$work/bulletins/QUELT.$flavour" ]; then
        echo "bulletins.sh: quelt wrote no QUELT.$flavour; nothing to measure" >&2
        exit 1
    fi
done
bulletin_bytes=$(($(stat -c %s "$work/bulletins/QUELT.ANS") +
    $(stat -c %s "$work/bulletins/QUELT.ASC")))
baseline="cat ${data[*]} >/dev/null &&
    dd if=/dev/zero of=$work/bulletins/BASELINE.OUT bs=128K count=$bulletin_bytes \
       iflag=count_bytes status=none"
bash -c "$baseline" </dev/null

# Prints "seconds maxrss_kib" of one run of the command, or fails.
timed() {
    local report
    report=$("$build/quelt-time-run" "$@" 2>&1 </dev/null) || {
        echo "bulletins.sh: $* failed: $report" >&2
        return 1
    }
    report=$(printf '%s\n' "$report" | grep '^time_s=' | tail -n 1)
    report=${report#time_s=}
    report=${report/ maxrss_kib=/ }
    echo "${report% status=*}"
}

best_run=
best_base=
peak_kib=0
for ((i = 1; i <= runs; i++)); do
    result=$(timed "$build/quelt" /Q)
    read -r run_s run_kib <<<"$result"
    result=$(timed bash -c "$baseline")
    read -r base_s _ <<<"$result"
    best_run=$(awk -v a="$run_s" -v b="${best_run:-$run_s}" 'BEGIN { print (a < b ? a : b) }')
    best_base=$(awk -v a="$base_s" -v b="${best_base:-$base_s}" 'BEGIN { print (a < b ? a : b) }')
    if [ "$run_kib" -gt "$peak_kib" ]; then
        peak_kib=$run_kib
    fi
    printf 'run %d: quelt /Q %s s, baseline %s s, quelt peak RSS %s KiB\n' \
        "$i" "$run_s" "$base_s" "$run_kib"
done
rm -f "$work/bulletins/BASELINE.OUT"

data_bytes=0
for file in "${data[@]}"; do
    data_bytes=$((data_bytes + $(stat -c %s "$file")))
done
echo
echo "machine: $(nproc) processors, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "board: $records callers, $records records per history; read $((data_bytes / 1048576)) MiB, wrote $((bulletin_bytes / 1048576)) MiB of bulletins"
awk -v run="$best_run" -v base="$best_base" -v kib="$peak_kib" 'BEGIN {
    ratio = run / base
    mib = kib / 1024
    printf "quelt /Q best %.3f s, cat/dd baseline best %.3f s\n", run, base
    printf "ratio %.2f (goal at most 1.5): %s\n", ratio, (ratio <= 1.5 ? "met" : "MISSED")
    printf "peak resident set %.1f MiB (goal under 8 MiB): %s\n", mib, (mib < 8 ? "met" : "MISSED")
}'
