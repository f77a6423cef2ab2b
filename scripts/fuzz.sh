#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang in a build folder of
# their own and runs each one for the given number of seconds over its seed
# corpus (fuzz/corpus/<name>/, which stays as it is: what a run adds goes to
# the build folder's corpus). A crash, leak or sanitizer report fails the
# run; the input that caused it is left in <build>/fuzz/artifacts/.
#   scripts/fuzz.sh <seconds per harness> [harness names...]
# FUZZ_BUILD (default build-fuzz) is the build folder, JOBS the build's jobs.
set -euo pipefail
seconds=${1:?usage: scripts/fuzz.sh <seconds per harness> [harness names...]}
shift
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
jobs=${JOBS:-$(nproc)}
launcher=""
if command -v ccache > /dev/null; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
cc=$(command -v clang-14 || command -v clang)
cxx=$(command -v clang++-14 || command -v clang++)
# shellcheck disable=SC2086
CC=$cc CXX=$cxx cmake -S . -B "$build" -DKOVA_FUZZ=ON -DKOVA_TESTS=OFF -DKOVA_BENCH=OFF $launcher \
  > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do names+=("$(basename "$d")"); done
fi
cmake --build "$build" -j "$jobs" --target "${names[@]/#/fuzz_}"

mkdir -p "$build/fuzz/artifacts"
failed=()
for name in "${names[@]}"; do
  work="$build/fuzz/corpus/$name"
  mkdir -p "$work"
  log="$build/fuzz/$name.log"
  echo "== fuzz_$name for $seconds s"
  # The harnesses run in a machine root of their own; sanitizer reports end
  # the run with the input kept.
  # A smaller quarantine than AddressSanitizer's 256 MB: the path and text
  # conversions allocate a lot, and fresh pages for each allocation halved
  # the rate of the slower harnesses.
  if ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64} UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz/artifacts/$name-" "$work" "fuzz/corpus/$name" > "$log" 2>&1; then
    sed -n 's/^\(stat::number_of_executed_units\|stat::average_exec_per_sec\|stat::peak_rss_mb\|stat::new_units_added\):[ ]*/\1 /p' "$log" |
      sed 's/^stat::/   /' | paste -sd ' ' -
  else
    echo "   fuzz_$name failed; the end of its log ($log):"
    tail -n 60 "$log"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "== fuzzing found faults in: ${failed[*]} (inputs in $build/fuzz/artifacts/)"
  exit 1
fi
echo "== fuzzing: ${#names[@]} harnesses clean"
