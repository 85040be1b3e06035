#!/usr/bin/env bash
# The Debian package as a sysop gets it: builds it the Debian way (with no
# warning from the compiler or the packaging tools, and nothing left in the
# tree that git does not ignore), checks it with lintian, installs it on this
# machine, runs the trial of the installed manual (QUELT.DOC's "Try it first",
# its commands read from the manual itself, as an ordinary user) and the
# installed program on the example board without a terminal, and removes it
# again.
#
#   tests/package/run.sh
#
# Installing needs root (or sudo).
set -euo pipefail
cd "$(dirname "$0")/../.."

as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work=$(mktemp -d)
installed=no
cleanup() {
    if [ "$installed" = yes ]; then
        as_root apt-get -o DPkg::Lock::Timeout=600 purge -y -qq quelt >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== Debian package: build"
# dpkg-buildpackage writes into the tree it builds and puts the package in the
# directory above it, so it builds a copy of the tree in a scratch directory.
mkdir "$work/quelt"
git ls-files --cached --others --exclude-standard -z |
    tar --null --files-from=- -cf - | tar -xf - -C "$work/quelt"
# The copy is a repository of its own, so that what the build leaves in it can
# be held against the tree's .gitignore.
git -C "$work/quelt" init -q
git -C "$work/quelt" add -A
# The tests have just run in BUILD_DIR and run again under the sanitizers;
# running them a third time inside the package build would only cost minutes.
if ! (cd "$work/quelt" &&
    DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b \
        >"$work/build.log" 2>&1); then
    tail -n 60 "$work/build.log"
    fail "dpkg-buildpackage failed"
fi
deb=$(echo "$work"/quelt_*_*.deb)
[ -f "$deb" ] || fail "no package was built"
echo "built $(basename "$deb")"
# The package is built with Debian's default flags (fortify, stack protector,
# relro); a warning there is one that CI's own builds would have to catch too.
if grep -E '(^|: )warning: ' "$work/build.log" >&2; then
    fail "the package build gave warnings"
fi
leftovers=$(git -C "$work/quelt" ls-files --others --exclude-standard)
[ -z "$leftovers" ] || fail "the package build left files that .gitignore does not cover: $leftovers"

echo "== Debian package: lintian"
lintian_options=(--fail-on error,warning)
if [ "$(id -u)" = 0 ]; then
    lintian_options+=(--allow-root)
fi
lintian "${lintian_options[@]}" "$work"/quelt_*.changes || fail "lintian found errors"

echo "== Debian package: install, run, remove"
# Runs of this script on one machine take turns: each installs and removes
# the same package.
exec 9</var/lib/dpkg
flock 9
as_root apt-get -o DPkg::Lock::Timeout=600 install -y -qq "$deb" >/dev/null
installed=yes
dpkg -s quelt | grep -q '^Status: install ok installed' || fail "dpkg does not list quelt"
program=$(command -v quelt) || fail "quelt is not on the PATH"
[ "$program" = /usr/bin/quelt ] || fail "quelt runs from $program, not the package's /usr/bin/quelt"
doc=/usr/share/doc/quelt
for file in /usr/share/man/man1/quelt.1.gz $doc/QUELT.DOC $doc/README.md \
    $doc/examples/systemd/quelt.service $doc/examples/systemd/quelt.timer \
    $doc/examples/web/nginx.conf $doc/examples/web/apache.conf \
    /usr/share/quelt/board/ENTER.ANS /usr/lib/quelt/quelt-board; do
    [ -f "$file" ] || fail "the package did not install $file"
done
# Every file that the installed README links to (its pictures) is there.
for link in $(grep -o '](\([^)]*\))' $doc/README.md | sed 's/^](//; s/)$//'); do
    [ -f "$doc/$link" ] || fail "the installed README links $link, which the package lacks"
done
# The licence is the package's copyright file (which holds LICENSE's text:
# tests/docs checks that).
cmp -s debian/copyright $doc/copyright || fail "the package's copyright file is not debian/copyright"

# The manual's trial, as it is written there: its commands are the lines of
# the section "Try it first" that stand three blanks in. They run in a home
# directory of their own, without a terminal, as an ordinary user where this
# script runs as root.
echo "== Debian package: the manual's trial run"
awk '/^ [0-9.]+  Try it first$/ { inside = 1; next }
     inside && (/^ [0-9]+\.[0-9]+  / || /^====/) { exit }
     inside && /^   [^ ]/ { sub(/^   /, ""); print }' $doc/QUELT.DOC >"$work/trial.sh"
[ "$(wc -l <"$work/trial.sh")" -ge 4 ] ||
    fail "no commands found in QUELT.DOC's \"Try it first\": $(cat "$work/trial.sh")"
trial_home=$work/home
mkdir "$trial_home"
as_user=()
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
    chmod 755 "$work"
    chown nobody: "$trial_home"
    as_user=(runuser -u nobody --)
fi
status=0
(cd "$trial_home" && "${as_user[@]}" env HOME="$trial_home" PATH=/usr/bin:/bin \
    setsid -w bash -euo pipefail "$work/trial.sh" </dev/null >"$work/trial.out" 2>"$work/trial.err") ||
    status=$?
[ "$status" = 0 ] || fail "the manual's trial ended with $status: $(cat "$work/trial.sh" "$work/trial.err")"
[ ! -s "$work/trial.err" ] || fail "the manual's trial wrote to standard error: $(cat "$work/trial.err")"
for bulletin in QUELT.ANS QUELT.ASC; do
    [ -s "$trial_home/quelt-trial/bulletins/$bulletin" ] || fail "the manual's trial did not write $bulletin"
done
[ "$(grep -c 'generated by QuElT v1.00 for Harbour Light BBS' "$work/trial.out")" = 2 ] ||
    fail "the manual's trial did not show both bulletins: $(cat "$work/trial.out")"
echo "the manual's trial ran as ${as_user[2]:-$(id -un)}: $(tr '\n' ';' <"$work/trial.sh")"

# The example board from the installed templates, its data written for today.
board=$work/board
mkdir -p "$board/text" "$board/bulletins"
cp /usr/share/quelt/board/* "$board/text/"
/usr/lib/quelt/quelt-board --ra "$board/ra" --fd "$board/fd" --bulletin-path ../bulletins >/dev/null

# Without a terminal: a new session has none, and nothing reads standard input.
run_detached() {
    local status=0
    (cd "$board/text" && RA="$board/ra" FD="$board/fd" \
        setsid -w "$program" "$@" </dev/null >"$work/out" 2>"$work/err") || status=$?
    echo "$status"
}
expect_silent() {
    [ ! -s "$work/out" ] || fail "quelt $* wrote to standard output: $(cat "$work/out")"
    [ ! -s "$work/err" ] || fail "quelt $* wrote to standard error: $(cat "$work/err")"
}

status=$(run_detached)
[ "$status" = 0 ] || fail "the installed quelt ended with $status: $(cat "$work/out" "$work/err")"
expect_silent
for bulletin in QUELT.ANS QUELT.ASC; do
    [ -s "$board/bulletins/$bulletin" ] || fail "the installed quelt did not write $bulletin"
done
grep -q 'generated by QuElT v1.00 for Harbour Light BBS' "$board/bulletins/QUELT.ASC" ||
    fail "QUELT.ASC lacks the credit line"
echo "the installed quelt wrote $(ls "$board/bulletins" | tr '\n' ' ')"

cp "$board/bulletins/QUELT.ASC" "$work/before.ASC"
status=$(run_detached /?)
[ "$status" = 0 ] || fail "the installed quelt /? ended with $status"
expect_silent /?
cmp -s "$work/before.ASC" "$board/bulletins/QUELT.ASC" || fail "quelt /? changed QUELT.ASC"
echo "the installed quelt /? ended with 0"

# An error screen without a terminal: its message on standard error, after
# the program's name.
rm "$board"/text/*
status=$(run_detached /Q)
[ "$status" = 1 ] || fail "the installed quelt without templates ended with $status, not 1"
[ "$(cat "$work/err")" = "quelt: No custom ANS/ASC files found" ] ||
    fail "the installed quelt without templates wrote to standard error: $(cat "$work/err")"
echo "the installed quelt without templates ended with 1: $(cat "$work/err")"

as_root apt-get -o DPkg::Lock::Timeout=600 purge -y -qq quelt >/dev/null
installed=no
[ ! -e /usr/bin/quelt ] || fail "removing the package left /usr/bin/quelt"
echo "the package was removed"
