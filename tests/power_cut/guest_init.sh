#!/bin/busybox sh
# The guest's first process. It loads the kernel modules of the virtio disk
# and of ext4, mounts the disk that the host made (/dev/vda) and either
#   quelt.mode=cut    runs quelt /Q on one board of the disk, with its web page,
#                     and cuts the power at the moment that quelt.cut names
#                     (guest-cut), with quelt.busy=1 while another writer
#                     keeps the disk busy;
#   quelt.mode=bench  times quiet runs on every board of the disk, with the
#                     program's syncs and with them turned into no-ops
#                     (eatmydata), of another build (quelt-before) and of the
#                     synced floor (quelt-floor --sync) where there are ones,
#                     on the disk and on a tmpfs, then powers off.
# What it does is said on the serial console in lines that begin with "@@".
/bin/busybox mkdir -p /proc /sys /dev /mnt /run /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mount -t tmpfs run /run

say() { echo "@@ $*" >/dev/kmsg; }
fail() {
    say "FAIL $*"
    poweroff -f
}
option() { sed -n "s/.*quelt\.$1=\([^ ]*\).*/\1/p" /proc/cmdline; }

for module in $(cat /modules/order); do
    insmod "/modules/$module" || fail "insmod $module"
done
for _ in $(seq 50); do
    [ -b /dev/vda ] && break
    usleep 100000
done
mount -t ext4 /dev/vda /mnt || fail "mount /dev/vda"
sync
say MOUNTED

mode=$(option mode)
if [ "$mode" = cut ]; then
    board=/mnt/boards/$(option board)
    [ -d "$board/text" ] || fail "no board $board"
    if [ "$(option busy)" = 1 ]; then
        # Another writer on the same file system: files written and synced,
        # one after another, as long as the guest lives.
        mkdir -p /mnt/busy
        guest-cut busy /mnt/busy &
        sleep 1
        say BUSY
    fi
    moment=$(option cut)
    how=${moment%%:*}
    value=${moment#*:}
    [ "$how" = "$moment" ] && value=
    cd "$board/text" || fail "cd $board/text"
    # shellcheck disable=SC2086
    RA=$board/ra FD=$board/fd QUELT_HTML=$board/www/index.html \
        exec guest-cut "$how" $value /run/quelt.out quelt /Q
fi

if [ "$mode" = bench ]; then
    rounds=$(option rounds)
    kinds="with without"
    [ -x /bin/quelt-before ] && kinds="$kinds before"
    [ -x /bin/quelt-floor ] && kinds="$kinds floor"
    mkdir -p /run/tmpfs
    mount -t tmpfs tmpfs /run/tmpfs
    for board in /mnt/boards/*; do
        name=${board##*/}
        # A copy of the board for each way, on the disk and on the tmpfs, so
        # that each run replaces the bulletins of the same way's run before it.
        for syncs in $kinds; do
            cp -a "$board" "$board-$syncs"
            cp -a "$board" "/run/tmpfs/$name-$syncs"
        done
        sync
        for where in disk tmpfs; do
            # Round 0 is not timed: it fills the page cache.
            for round in $(seq 0 "$rounds"); do
                for syncs in $kinds; do
                    dir=$board-$syncs
                    [ "$where" = tmpfs ] && dir=/run/tmpfs/$name-$syncs
                    program=quelt
                    preload=
                    [ "$syncs" = without ] && preload=$(cat /eatmydata)
                    [ "$syncs" = before ] && program=quelt-before
                    [ "$round" = 0 ] || say "TIMING board=$name where=$where syncs=$syncs"
                    cd "$dir/text" || fail "cd $dir/text"
                    if [ "$syncs" = floor ]; then
                        # The same reads and the bulletins' bytes, the sizes
                        # of those that the run with syncs wrote just before.
                        made=${dir%-floor}-with/bulletins
                        guest-cut time /run/quelt.out quelt-floor --sync \
                            "$dir/bulletins/QUELT.ANS" "$(stat -c %s "$made/QUELT.ANS")" \
                            "$dir/bulletins/QUELT.ASC" "$(stat -c %s "$made/QUELT.ASC")" \
                            "$dir/ra/LASTCALL.BBS" "$dir/fd/INBOUND.HIS" "$dir/fd/OUTBOUND.HIS" \
                            "$dir"/text/*.ANS "$dir"/text/*.ASC || fail "quelt-floor on $name ($where)"
                        continue
                    fi
                    RA=$dir/ra FD=$dir/fd LD_PRELOAD=$preload \
                        guest-cut time /run/quelt.out $program /Q || fail "$program /Q on $name ($where)"
                done
            done
        done
        for syncs in $kinds; do
            rm -rf "$board-$syncs" "/run/tmpfs/$name-$syncs"
        done
    done
    say DONE
    sync
    poweroff -f
fi
fail "no quelt.mode"
