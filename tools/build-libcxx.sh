#!/usr/bin/env bash
# Builds the program, warnings as errors, with clang and its own standard
# library libc++ (the one of the BSDs and macOS), so that nothing that only
# libstdc++ offers creeps in. The tests stay out: GoogleTest is built against
# libstdc++.
#
#   tools/build-libcxx.sh [BUILD_DIR]    (default build-libcxx)
#
# Reports itself skipped (exit 77) without clang or libc++.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-libcxx}

if ! command -v clang++ >/dev/null 2>&1; then
    echo "SKIPPED: clang++ is not installed (apt-get install clang)"
    exit 77
fi
if ! echo '#include <version>' | clang++ -stdlib=libc++ -x c++ -fsyntax-only - 2>/dev/null; then
    echo "SKIPPED: libc++ is not installed (apt-get install libc++-dev libc++abi-dev)"
    exit 77
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -DQUELT_WERROR=ON -DQUELT_TESTS=OFF \
    -DCMAKE_CXX_FLAGS=-stdlib=libc++ >/dev/null
cmake --build "$build" -j "$(nproc)" --target quelt
echo "quelt built with clang and libc++: $build/quelt"
