#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (address and undefined
# behaviour sanitizers) and runs each one on its seed corpus, all at once.
#
#   tests/fuzz/run-fuzzers.sh [target...]
#
# QUELT_FUZZ_SECONDS  time per target (default 25)
# QUELT_FUZZ_RUNS     a number of executions per target instead of a time
# QUELT_FUZZ_BUILD    the build folder (default build-fuzz)
#
# The committed corpora are only read: each target grows a working corpus of
# its own in the build folder. A find leaves its input in
# <build>/fuzz-artifacts/<target>/ and fails the script. Without clang or its
# fuzzer run-time the script says so and reports itself skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${QUELT_FUZZ_SECONDS:-25}
runs=${QUELT_FUZZ_RUNS:-}
build=${QUELT_FUZZ_BUILD:-build-fuzz}

skip() {
  echo "== fuzzing SKIPPED: $1"
  exit 0
}

command -v clang++ >/dev/null 2>&1 || skip "clang++ is not installed (Debian: clang)"
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf '%s\n' 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  >"$probe_dir/probe.cpp"
clang++ -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" \
  >"$probe_dir/probe.log" 2>&1 ||
  skip "clang++ cannot link a libFuzzer program (Debian: libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev): $(head -n 1 "$probe_dir/probe.log")"

echo "== build the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)"
CC=clang CXX=clang++ cmake -S . -B "$build" -DQUELT_FUZZ=ON -DQUELT_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target quelt_fuzzers

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for corpus in tests/fuzz/corpus/*/; do
    targets+=("$(basename "$corpus")")
  done
fi

if [ -n "$runs" ]; then
  limit=(-runs="$runs")
  echo "== fuzz each target for $runs executions: ${targets[*]}"
else
  limit=(-max_total_time="$seconds")
  echo "== fuzz each target for $seconds s: ${targets[*]}"
fi

pids=()
for target in "${targets[@]}"; do
  work="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$work" "$artifacts"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_$target" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "tests/fuzz/corpus/$target" \
    >"$build/fuzz-$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log="$build/fuzz-$target.log"
  if wait "${pids[$i]}"; then
    status=clean
  else
    status=FAILED
    failed=1
  fi
  # The last progress line holds the executions and the coverage reached.
  progress=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  echo "$target: $status  $progress"
  if [ "$status" = FAILED ]; then
    tail -n 60 "$log"
  fi
done
exit "$failed"
