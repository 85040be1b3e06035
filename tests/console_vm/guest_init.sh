#!/bin/busybox sh
# The guest's first process: plays each case on tty1 and tells the host on the
# first serial port what it does, waiting for the host's "ok" where the host
# takes a picture of the screen. Lines for the host begin with "@@".
#
# The cases, each on a screen of the user's own (text in every colour, a colour
# map of the user's, the cursor in the middle of a line): the show; Ctrl-C
# (typed by the host); SIGTERM; the show started without a controlling
# terminal, with only standard input on the console; in text mode SIGHUP and
# SIGQUIT (which ends the program without a word); the help screen (the host
# presses Enter); an error screen (no templates); an ordinary user who may
# not read the screen memory: in text mode with and without Ctrl-C, on the
# framebuffer as a member of the group that may read it (video). The show,
# Ctrl-C, SIGTERM and the framebuffer's user run with a palette of the user's
# set on tty1 alone with ESC ] P over the colour map, as a console theme in a
# shell profile does. With quelt.record=answers on the kernel's command line
# it plays none of them and only records what the console answers to the
# program's queries (console_vm.py --record-answers).
/bin/busybox mkdir -p /proc /sys /dev /cases /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mount -t tmpfs cases /cases
chmod 1777 /cases
# The framebuffer's group, as Debian's udev rules give it.
video=44
if [ -e /dev/fb0 ]; then
    chgrp $video /dev/fb0
    chmod 660 /dev/fb0
fi

host=/dev/ttyS0
stty -F $host raw -echo
say() { echo "@@ $*" >$host; }
ask() {
    say "$@"
    read -r reply <$host
}

# The example board, dated today in the guest.
board=/srv/board
mkdir -p $board/text $board/bulletins
cp /example/*.ANS /example/*.ASC $board/text/
quelt-board --ra $board/ra --fd $board/fd --bulletin-path ../bulletins >/dev/null
mkdir -p /srv/empty
# The ordinary user's own copy of it.
cp -a $board /srv/user
chown -R 1000:1000 /srv/user

# The user's screen: text in several colours over the whole console, a
# colour map of the user's own, the cursor in the middle of a line.
user_colours="101010 d02848 30b060 c8a020 2850d0 a040b0 20a8a8 b8b8b8 585858 ff6078 70f090 f8e048 6890ff e070f0 60f0f0 f8f8f8"
# The palette of tty1 alone, for the cases with theme=yes.
theme_colours="0c0a1e c43a5d 2e9e57 b9932b 3158c7 9a3fa3 23a1a5 b3b1ad 5a5862 f5657f 6fe38f eed35b 6a8cf7 db6fe9 62e6e9 f3f1ee"
prepare_screen() {
    # Setting the colour map also gives every console its colours.
    guest-tool set $user_colours </dev/tty1
    if [ "${theme:-}" = yes ]; then
        slot=0
        for colour in $theme_colours; do
            printf '\033]P%x%s' "$slot" "$colour" >/dev/tty1
            slot=$((slot + 1))
        done
    fi
    printf '\033[0m\033[H\033[2J' >/dev/tty1
    rows=$(stty -F /dev/tty1 size | cut -d' ' -f1)
    row=1
    while [ "$row" -le "$rows" ]; do
        colour=$((row % 8))
        printf '\033[%d;1H\033[3%d;4%dm row %02d \033[0m user text %s \033[1;3%dm bright \033[0m' \
            "$row" "$(((colour + 1) % 8))" "$colour" "$row" "$1" "$colour" >/dev/tty1
        row=$((row + 1))
    done
    printf '\033[0m\033[12;34H' >/dev/tty1
    sleep 0.3
}

# Runs quelt on tty1 from a login-like shell that has tty1 as its controlling
# terminal; quelt reaches the console through /dev/tty. Standard output goes
# to a file.
run_case() {
    name=$1
    user=$2
    dir=$3
    shift 3
    data=$board
    [ "$user" = root ] || data=/srv/user
    prepare_screen "$name"
    cat /dev/vcsa1 >/cases/before.vcsa
    before_map=$(guest-tool get </dev/tty1)
    before_shown=$(guest-tool shown </dev/tty1)
    say SHOWN "$name" $before_shown
    ask SHOT "$name-before"
    say WATCH "$name"
    if [ -n "${signal:-}" ]; then
        (sleep 3 && kill -"$signal" $(pidof quelt)) &
    fi
    if [ "${reach:-}" = input ]; then
        # No controlling terminal at all: only standard input is the console.
        setsid sh -c "cd $dir && RA=$data/ra FD=$data/fd TERM=linux exec quelt $* >/cases/$name.out 2>&1" \
            </dev/tty1
    elif [ "$user" = root ]; then
        setsid -c sh -c "cd $dir && RA=$data/ra FD=$data/fd TERM=linux exec quelt $* >/cases/$name.out 2>&1" \
            <>/dev/tty1 >&0 2>&1
    else
        chown "$user" /dev/tty1
        setsid -c guest-tool as "$user" \
            sh -c "cd $dir && RA=$data/ra FD=$data/fd TERM=linux exec quelt $* >/cases/$name.out 2>&1" \
            <>/dev/tty1 >&0 2>&1
    fi
    code=$?
    chown 0:0 /dev/tty1
    sleep 0.3
    ask END "$name" "code=$code"
    cat /dev/vcsa1 >/cases/after.vcsa
    after_map=$(guest-tool get </dev/tty1)
    after_shown=$(guest-tool shown </dev/tty1)
    if cmp -s /cases/before.vcsa /cases/after.vcsa; then screen=same; else screen=changed; fi
    if [ "$before_map" = "$after_map" ]; then map=same; else map=changed; fi
    if [ "$before_shown" = "$after_shown" ]; then shown=same; else shown=changed; fi
    # Every cell of the screen after the run, as code and attribute, for the host to judge.
    say CELLS "$name" "$(tail -c +5 /cases/after.vcsa | od -An -v -tx1 | tr -d ' \n')"
    say RESULT "$name" "code=$code" "screen=$screen" "map=$map" "shown=$shown" \
        "size=$(stty -F /dev/tty1 size | tr ' ' x)"
    say OUTPUT "$name" "$(head -c 400 /cases/$name.out | tr '\n' ' ')"
    ask SHOT "$name-after"
}

mode=$(sed -n 's/.*quelt.mode=\([a-z]*\).*/\1/p' /proc/cmdline)
say BOOTED "$mode"
if grep -q quelt.record=answers /proc/cmdline; then
    # Only what the console answers to the program's queries, asked from
    # the user's screen as the show asks them, for the host to record.
    prepare_screen answers
    setsid -c sh -c "TERM=linux exec terminal-probe --answers /cases/answers" \
        <>/dev/tty1 >&0 2>&1
    say ANSWERS "$(od -An -v -tx1 /cases/answers | tr -d ' \n')"
    say DONE
    poweroff -f
fi
theme=yes
run_case show root $board/text
run_case break root $board/text
signal=TERM
run_case terminated root $board/text
signal=
theme=
if [ "$mode" = text ]; then
    signal=HUP
    run_case hungup root $board/text
    signal=QUIT
    run_case quit root $board/text
    signal=
fi
reach=input
run_case input root $board/text
reach=
run_case help root $board/text /?
run_case error root /srv/empty
if [ "$mode" = text ]; then
    run_case user 1000 /srv/user/text
    run_case user-break 1000 /srv/user/text
else
    theme=yes
    run_case user-video 1000:$video /srv/user/text
    theme=
fi
say DONE
poweroff -f
