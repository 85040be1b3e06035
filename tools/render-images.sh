#!/bin/sh
# Renders the three screen pictures to PNG for review and for the README.
#
#   tools/render-images.sh [BUILD_DIR] [OUTPUT_DIR]
#
# BUILD_DIR defaults to build, OUTPUT_DIR to docs/images, both relative to the
# project. The picture compiler is built and run in BUILD_DIR, which writes each
# picture's 25 rows as a raw 80-column character/attribute file; ansilove turns
# those into PNGs.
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
cmake --build "$build" --target quelt_images_generated >/dev/null

mkdir -p "$output"
for picture in progress help error; do
    ansilove -q -t bin -c 80 -o "$output/$picture.png" "$build/src/images/$picture.bin"
    echo "$output/$picture.png"
done
