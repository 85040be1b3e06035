#!/usr/bin/env bash
# Runs the nightly service's command as systemd runs it: no terminal, standard
# input from /dev/null, in the unit's working directory, with only the unit's
# environment. The unit's own paths are those of a real board; here they stand
# for the example board, set up afresh: the working directory holds its
# templates, RA and FD its data, written for today.
#
#   service_test.sh EXAMPLES_DIR QUELT QUELT_BOARD WORK_DIR
set -euo pipefail

examples=$1 quelt=$2 board_writer=$3 work=$4
unit=$examples/systemd/quelt.service

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The unit's settings.
value_of() { sed -n "s/^$1=//p" "$unit"; }
exec_start=$(value_of ExecStart)
working_directory=$(value_of WorkingDirectory)
mapfile -t environment < <(value_of Environment)
[ "$(value_of Type)" = oneshot ] || fail "the service is not a oneshot"
[ "$(value_of StandardInput)" = null ] || fail "the service reads a terminal"
# A oneshot's start has no timeout unless the unit gives one: a run that hung
# would keep every later night's from starting.
timeout=$(value_of TimeoutStartSec)
case $timeout in
    "" | 0 | infinity) fail "the service gives its run no start timeout ($timeout)" ;;
esac
[ -n "$working_directory" ] || fail "the service has no WorkingDirectory"
names=$(printf '%s\n' "${environment[@]%%=*}" | sort | tr '\n' ' ')
[ "$names" = "FD RA " ] || fail "the unit's environment is [$names], not RA and FD"
read -r -a command <<<"$exec_start"
[ "${command[0]}" = /usr/bin/quelt ] || fail "ExecStart runs ${command[0]}, not the installed quelt"
arguments=("${command[@]:1}")
[ "${arguments[*]}" = /Q ] || fail "ExecStart gives [${arguments[*]}], not a quiet run"
# The sandbox: the file system is read-only to the service but for the paths
# of its one ReadWritePaths line, where the sysop sets them.
[ "$(value_of ProtectSystem)" = strict ] || fail "the file system is not read-only to the service"
writable_lines=$(grep -c '^ReadWritePaths=' "$unit" || true)
[ "$writable_lines" = 1 ] || fail "the unit sets its writable paths on $writable_lines lines, not one"
# The most that systemd-analyze security may rate the service's exposure.
max_exposure=2.0

rm -rf "$work"
mkdir -p "$work/text" "$work/bulletins"

# The units as systemd reads them: any message (an unknown key, a bad value)
# fails. The service's program is pointed at the one under test, since
# systemd checks that it exists.
if command -v systemd-analyze >/dev/null; then
    mkdir -p "$work/units"
    sed "s|^ExecStart=/usr/bin/quelt|ExecStart=$quelt|" "$unit" >"$work/units/quelt.service"
    cp "$examples/systemd/quelt.timer" "$work/units/"
    verdict=$(systemd-analyze verify "$work/units/quelt.service" "$work/units/quelt.timer" 2>&1) ||
        fail "systemd-analyze rejects the units: $verdict"
    [ -z "$verdict" ] || fail "systemd-analyze warns about the units: $verdict"
    if systemd-analyze --help | grep -q -- '--offline'; then
        rating=$(systemd-analyze security --offline=true "$work/units/quelt.service" 2>&1) || true
        exposure=$(sed -n 's/.*Overall exposure level for quelt\.service: \([0-9.]*\).*/\1/p' <<<"$rating")
        [ -n "$exposure" ] || fail "systemd-analyze security gives no rating: $rating"
        awk -v got="$exposure" -v most="$max_exposure" 'BEGIN { exit !(got <= most) }' ||
            fail "systemd-analyze security rates the service's exposure $exposure, more than $max_exposure:
$(grep '✗' <<<"$rating")"
    else
        echo "this systemd-analyze cannot rate a unit file offline: the sandbox is not rated"
    fi
else
    echo "systemd-analyze is not installed: the units' syntax is not checked"
fi
cp "$examples"/board/*.ANS "$examples"/board/*.ASC "$work/text/"
"$board_writer" --ra "$work/ra" --fd "$work/fd" --bulletin-path ../bulletins >/dev/null

# One run as the unit would make it, with RA and FD given; the journal gets
# standard output and standard error.
run_unit() {
    local status=0
    (cd "$work/text" &&
        env -i PATH=/usr/bin:/bin LANG=C.UTF-8 RA="$1" FD="$2" \
            setsid -w "$quelt" "${arguments[@]}" </dev/null >"$work/journal" 2>&1) || status=$?
    echo "$status"
}

status=$(run_unit "$work/ra" "$work/fd")
[ "$status" = 0 ] || fail "the nightly run ended with $status: $(cat "$work/journal")"
[ ! -s "$work/journal" ] || fail "a good nightly run wrote to the journal: $(cat "$work/journal")"
for bulletin in QUELT.ANS QUELT.ASC; do
    [ -s "$work/bulletins/$bulletin" ] || fail "$bulletin was not written"
done
grep -q 'Harbour Light BBS' "$work/bulletins/QUELT.ASC" || fail "QUELT.ASC lacks the credit line"

# A failed run says why in the journal and leaves the bulletins as they were.
cp "$work/bulletins/QUELT.ASC" "$work/before.ASC"
mkdir -p "$work/empty"
status=$(run_unit "$work/empty" "$work/fd")
[ "$status" = 2 ] || fail "a run without CONFIG.RA ended with $status, not 2"
grep -q '^Runtime error 002 at [0-9A-F]\{4\}:[0-9A-F]\{4\}\.' "$work/journal" ||
    fail "the journal lacks the failure line: $(cat "$work/journal")"
grep -qxF "quelt: $work/empty/CONFIG.RA: No such file or directory" "$work/journal" ||
    fail "the journal does not name the missing file: $(cat "$work/journal")"
cmp -s "$work/before.ASC" "$work/bulletins/QUELT.ASC" || fail "a failed run changed QUELT.ASC"

status=$(run_unit "$work/ra" "")
[ "$status" = 100 ] || fail "a run without FD ended with $status, not 100"
grep -qxF "quelt: Sorry, but the 'FD' environment variable isn't set." "$work/journal" ||
    fail "the journal lacks the error screen's message: $(cat "$work/journal")"

# The lines that QUELT.DOC's DOSBox recipe gives the unit, for the board of
# its table (/srv/bbs here under the work folder: RA, FD, RA/TXT for the
# bulletins, TEXT for the templates, CONFIG.RA naming C:\RA\TXT), make a
# complete nightly run: with them alone, the bulletins land in the one
# writable path.
manual=$examples/../QUELT.DOC
mapfile -t recipe < <(sed -n '/^ 3\.5 /,/^ 3\.6 /{s/^   \(Environment=[A-Z_]*=\/srv\/bbs[^ ]*\|WorkingDirectory=\/srv\/bbs[^ ]*\|ReadWritePaths=\/srv\/bbs[^ ]*\)$/\1/p}' "$manual")
[ "${#recipe[@]}" = 5 ] || fail "QUELT.DOC's DOSBox recipe gives ${#recipe[@]} unit lines, not 5: ${recipe[*]}"
dosbox=$work/dosbox
recipe_env=() recipe_dir="" recipe_writable=""
for line in "${recipe[@]}"; do
    line=${line//\/srv\/bbs/$dosbox}
    case $line in
        Environment=*) recipe_env+=("${line#Environment=}") ;;
        WorkingDirectory=*) recipe_dir=${line#WorkingDirectory=} ;;
        ReadWritePaths=*) recipe_writable=${line#ReadWritePaths=} ;;
    esac
done
mkdir -p "$dosbox/RA/TXT" "$dosbox/FD" "$dosbox/TEXT"
cp "$examples"/board/*.ANS "$examples"/board/*.ASC "$dosbox/TEXT/"
"$board_writer" --ra "$dosbox/RA" --fd "$dosbox/FD" --bulletin-path 'C:\RA\TXT' >/dev/null
status=0
(cd "$recipe_dir" && env -i PATH=/usr/bin:/bin "${recipe_env[@]}" \
    setsid -w "$quelt" /Q </dev/null >"$work/journal" 2>&1) || status=$?
[ "$status" = 0 ] || fail "the DOSBox recipe's run ended with $status: $(cat "$work/journal")"
written=$(cd "$dosbox" && find . -name 'QUELT.*' | sort | tr '\n' ' ')
[ "$written" = "./RA/TXT/QUELT.ANS ./RA/TXT/QUELT.ASC " ] &&
    [ "$recipe_writable" = "$dosbox/RA/TXT" ] ||
    fail "the DOSBox recipe's run wrote [$written], its writable path is $recipe_writable"
echo "the nightly service's command runs as the unit runs it"
