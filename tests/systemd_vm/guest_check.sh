#!/bin/bash
# Runs in the guest, as a service of its systemd once the system is up: installs
# the nightly units as a sysop does, sets the example board up at the paths
# that the service names (systemd's own reading of the unit), starts the
# service and judges each run. Every check writes one line to the results file
# ("ok   ..." or "FAIL ..."), which the host reads from the disk image after the
# guest has powered off; "DONE" ends a complete pass.
set -u
here=/quelt-vm
results=$here/results
: >"$results"
# The exposure that systemd-analyze security may give the service, at most.
max_exposure=2.0

check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok   $what" >>"$results"
    else
        echo "FAIL $what${detail:+: $detail}" >>"$results"
    fi
    detail=
}
detail=

show() { systemctl show -P "$1" quelt.service; }

# Starts the service and waits for the run to end; the exit status of
# systemctl start is not judged, the unit's own result is.
start_service() {
    systemctl start quelt.service 2>/dev/null
    result=$(show Result)
    status=$(show ExecMainStatus)
}

# The journal of the service, as a sysop reads it. journald takes the run's
# output from its stream a moment after the run has ended: wait for a line,
# for at most 30 seconds.
journal_has() {
    local line=$1 unit=${2:-quelt.service} waited=0
    while ! journalctl -u "$unit" --no-pager -o cat | grep -qF -- "$line"; do
        if [ "$waited" -ge 300 ]; then
            detail="not in the journal: $(journalctl -u "$unit" --no-pager -o cat | tail -n 5 | tr '\n' '|')"
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
}

ran() {
    if [ "$result" != "$1" ] || [ "$status" != "$2" ]; then
        detail="result $result, status $status"
        return 1
    fi
}

same_files() {
    local from=$1 to=$2 name
    for name in QUELT.ANS QUELT.ASC; do
        cmp -s "$from/$name" "$to/$name" || { detail="$to/$name changed"; return 1; }
    done
}

owned_by() {
    local name got
    for name in QUELT.ANS QUELT.ASC; do
        got=$(stat -c %U "$bulletins/$name" 2>/dev/null) || { detail="$name missing"; return 1; }
        [ "$got" = "$user" ] || { detail="$name belongs to $got"; return 1; }
    done
}

exposure() {
    systemd-analyze security "$@" 2>/dev/null |
        sed -n 's/.*Overall exposure level for quelt\.service: \([0-9.]*\).*/\1/p'
}

at_most() {
    if [ -z "$1" ] || ! awk -v got="$1" -v most="$2" 'BEGIN { exit !(got <= most) }'; then
        detail="exposure [$1], more than $2"
        return 1
    fi
}

# The check of a run in the unit's own sandbox, in a copy of the unit that
# runs quelt --check, made as QUELT.DOC's section 10.4 makes it.
start_check() {
    systemctl start quelt-check.service 2>/dev/null
    result=$(systemctl show -P Result quelt-check.service)
    status=$(systemctl show -P ExecMainStatus quelt-check.service)
}

# The units, as a sysop installs them.
cp "$here/quelt.service" "$here/quelt.timer" /etc/systemd/system/
sed 's|^ExecStart=\([^ ]*\) |ExecStart=\1 --check |' \
    /etc/systemd/system/quelt.service >/etc/systemd/system/quelt-check.service
systemctl daemon-reload

user=$(show User)
group=$(show Group)
text=$(show WorkingDirectory)
bulletins=$(show ReadWritePaths)
for setting in $(show Environment); do
    case $setting in
        RA=*) ra=${setting#RA=} ;;
        FD=*) fd=${setting#FD=} ;;
    esac
done
check "the unit names the user, the directories and one writable path" \
    test -n "$user" -a -n "$group" -a -n "$text" -a -n "${ra:-}" -a -n "${fd:-}" \
    -a -n "$bulletins" -a "$bulletins" = "${bulletins%% *}"

# The board's user, in a second group that a bulletin may be given to.
groupadd readers
groupadd "$group"
useradd --no-create-home --gid "$group" --groups readers --shell /usr/sbin/nologin "$user"

# The example board at the unit's paths, written for today and owned by the user.
write_board() {
    quelt-board --ra "$ra" --fd "$fd" --bulletin-path "$bulletins" "$@" >/dev/null &&
        chown -R "$user:$group" "$ra" "$fd"
}
mkdir -p "$text" "$ra" "$fd" "$bulletins"
cp "$here"/board/* "$text/"
write_board
chown -R "$user:$group" "$text" "$bulletins"

score=$(exposure quelt.service)
check "systemd-analyze security rates the loaded service $score, at most $max_exposure" \
    at_most "$score" "$max_exposure"

start_check
check "the check in the unit's sandbox foresees a good run" ran success 0
check "the check's journal names the bulletin directory" \
    journal_has "bulletin directory: $bulletins" quelt-check.service
check "the check wrote no bulletin" test ! -e "$bulletins/QUELT.ANS" -a ! -e "$bulletins/QUELT.ASC"

start_service
check "the service succeeds" ran success 0
check "both bulletins are written and belong to $user" owned_by
check "QUELT.ASC holds the board's credit line" grep -q 'Harbour Light BBS' "$bulletins/QUELT.ASC"

# A bulletin given to another group of the user keeps it, and its permission bits.
chgrp readers "$bulletins/QUELT.ASC"
chmod 0640 "$bulletins/QUELT.ASC"
inode=$(stat -c %i "$bulletins/QUELT.ASC")
start_service
check "a second run succeeds" ran success 0
check "the second run replaced QUELT.ASC" test "$(stat -c %i "$bulletins/QUELT.ASC")" != "$inode"
check "the replaced QUELT.ASC keeps its group and mode (got $(stat -c %G:%a "$bulletins/QUELT.ASC"))" \
    test "$(stat -c %G:%a "$bulletins/QUELT.ASC")" = readers:640

# Once through the timer, moved to a moment from now by a drop-in that lasts
# until the next boot; the installed timer stays as it is.
mkdir -p /run/systemd/system/quelt.timer.d
printf '[Timer]\nOnActiveSec=1\n' >/run/systemd/system/quelt.timer.d/now.conf
systemctl daemon-reload
started=$(show ExecMainStartTimestampMonotonic)
inode=$(stat -c %i "$bulletins/QUELT.ANS")
systemctl start quelt.timer
waited=0
while { [ "$(show ExecMainStartTimestampMonotonic)" = "$started" ] ||
    [ "$(show ActiveState)" = activating ]; } && [ "$waited" -lt 600 ]; do
    sleep 0.1
    waited=$((waited + 1))
done
systemctl stop quelt.timer
rm -r /run/systemd/system/quelt.timer.d
systemctl daemon-reload
result=$(show Result) status=$(show ExecMainStatus)
check "the timer started the service, which succeeded" ran success 0
check "the timer's run replaced QUELT.ANS" test "$(stat -c %i "$bulletins/QUELT.ANS")" != "$inode"

# A failing run: CONFIG.RA is missing.
mkdir -p /root/before
cp -p "$bulletins"/QUELT.* /root/before/
mv "$ra/CONFIG.RA" /root/CONFIG.RA
start_service
check "a run without CONFIG.RA fails with exit code 2" ran exit-code 2
check "the journal holds the failure line" journal_has "Runtime error 002 at "
check "the journal names the missing file" \
    journal_has "quelt: $ra/CONFIG.RA: No such file or directory"
check "the failed run left both bulletins as they were" same_files /root/before "$bulletins"
mv /root/CONFIG.RA "$ra/CONFIG.RA"

# The sandbox holds: a bulletin directory that ReadWritePaths does not list is
# read-only to the service, though its permissions let the user write there.
unlisted=/srv/unlisted-bulletins
case "$unlisted/" in
    "$bulletins"/*) echo "FAIL the unit lists $unlisted as writable" >>"$results" ;;
esac
mkdir -p "$unlisted"
cp -p "$bulletins"/QUELT.* "$unlisted/"
chown -R "$user:$group" "$unlisted"
cp -p "$ra/CONFIG.RA" /root/CONFIG.RA
mkdir -p /root/other
quelt-board --ra /root/other --fd /root/other --bulletin-path "$unlisted" >/dev/null
cp /root/other/CONFIG.RA "$ra/CONFIG.RA"
start_check
check "the check in the unit's sandbox foresees exit code 150" ran exit-code 150
check "the check's journal says why" journal_has ": Read-only file system" quelt-check.service
check "the check left the unlisted directory's bulletins as they were" \
    same_files /root/before "$unlisted"
start_service
check "a bulletin directory not listed as writable gives exit code 150" ran exit-code 150
check "the journal holds its failure line" journal_has "Runtime error 150 at "
check "the journal says the file system is read-only" journal_has ": Read-only file system"
check "the unlisted directory's bulletins stayed as they were" same_files /root/before "$unlisted"
check "no new file was left in the unlisted directory" \
    test "$(find "$unlisted" -mindepth 1 | wc -l)" = 2
# The same run outside the sandbox, as the same user, may write there: the
# failure above was the sandbox's.
(cd "$text" && setpriv --reuid="$user" --regid="$group" --init-groups \
    env -i RA="$ra" FD="$fd" /usr/bin/quelt /Q </dev/null >/dev/null 2>&1)
status=$?
check "outside the sandbox the same run writes there (exit code $status)" \
    test "$status" = 0 -a "$(stat -c %i "$unlisted/QUELT.ANS")" != "$(stat -c %i /root/before/QUELT.ANS)"
cp /root/CONFIG.RA "$ra/CONFIG.RA"

# A large board, whose sections are written by the helper thread and whose
# replaced bulletins of more than 16 MiB are removed side by side by two
# threads: the system call filter lets both through.
write_board --size 200000
start_service
check "a run on a large board succeeds" ran success 0
start_service
check "a run that replaces large bulletins succeeds" ran success 0
check "the large bulletins are more than 16 MiB each" \
    test "$(stat -c %s "$bulletins/QUELT.ANS")" -gt 16777216 -a \
    "$(stat -c %s "$bulletins/QUELT.ASC")" -gt 16777216

journalctl -b --no-pager >"$here/journal.txt" 2>&1
echo DONE >>"$results"
sync
