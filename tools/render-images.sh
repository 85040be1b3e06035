#!/bin/sh
# Renders the three screen pictures and the example board's ANSI bulletin to
# PNG for review, for the README and as the manual's companion images.
#
#   tools/render-images.sh [BUILD_DIR] [OUTPUT_DIR]
#
# BUILD_DIR defaults to build, OUTPUT_DIR to docs/images, both relative to the
# project. The picture compiler is built and run in BUILD_DIR, which writes each
# picture's 25 rows as a raw 80-column character/attribute file; the example
# board's QUELT.ANS is written by a quiet run of the program on it; ansilove
# turns them into PNGs. ansilove draws the bulletin as DOS's ANSI.SYS does, so
# the picture shows it as a caller's terminal draws it. The pictures of the
# Linux console come from the console test: tests/console_vm/console_vm.py
# BUILD_DIR WORK_DIR --pictures OUTPUT_DIR (as root). The example board's web
# page is shown by Chromium, served by nginx, as the browser test serves it
# (tests/web_page/browser_test.py --screenshot); without them that picture is
# left as it is.
set -eu

project=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$project/build"}
output=${2:-"$project/docs/images"}

command -v ansilove >/dev/null 2>&1 || {
    echo "render-images: ansilove is not installed" >&2
    exit 1
}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$project" -B "$build" >/dev/null
fi
cmake --build "$build" --target quelt_images_generated quelt quelt-board quelt-page-boards >/dev/null
build=$(cd "$build" && pwd)

mkdir -p "$output"
for picture in progress help error; do
    ansilove -q -t bin -c 80 -o "$output/$picture.png" "$build/src/images/$picture.bin"
    echo "$output/$picture.png"
done

# The example board's ANSI bulletin, written for today. The bulletin shows
# times, never dates, so the picture is the same on any day.
board=$build/render-bulletin
rm -rf "$board"
mkdir -p "$board/text" "$board/bulletins"
cp "$project"/examples/board/*.ANS "$board/text/"
"$build/quelt-board" --ra "$board/ra" --fd "$board/fd" --bulletin-path ../bulletins >/dev/null
(cd "$board/text" && RA="$board/ra" FD="$board/fd" "$build/quelt" /Q </dev/null)
ansilove -q -t ans -c 80 -o "$output/bulletin.png" "$board/bulletins/QUELT.ANS"
echo "$output/bulletin.png"

# The example board's web page, as a browser shows it.
if "$project/tests/web_page/browser_test.py" "$build/tests/web_page/quelt-page-boards" "$project" \
    "$build/render-page" --screenshot "$output/web-page.png"; then
    echo "$output/web-page.png"
else
    echo "render-images: the web page's picture is left as it is" >&2
fi
