#!/usr/bin/env bash
# Runs the benchmark programs of a bench build (all of them, or those named:
# bench/run.sh build-bench solvara_bench signing_bench); each prints its own
# ratios, and the lines that set a figure beside its target are gathered at
# the end. The benches pin their servers and clients inside the processors
# they are given: KOVA_BENCH_CPUS (taskset's list), by default 0-5 on a
# machine with more than six, so that the last two stay free for other work.
set -euo pipefail
build=${1:-build-bench}
shift || true
export KOVA_STAGE=$build/stage KOVA_TOOLS=$build/tools
cpus=${KOVA_BENCH_CPUS:-}
if [ -z "$cpus" ] && [ "$(nproc --all)" -gt 6 ]; then cpus=0-5; fi
pin=()
if [ -n "$cpus" ]; then pin=(taskset -c "$cpus"); fi
shopt -s nullglob
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for b in "$build"/bench/*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  name=$(basename "$b")
  if [ $# -gt 0 ]; then
    wanted=0
    for w in "$@"; do [ "$w" = "$name" ] && wanted=1; done
    [ $wanted = 1 ] || continue
  fi
  echo "== $name (load average $(cut -d' ' -f1-3 /proc/loadavg))" | tee -a "$out"
  root=$(mktemp -d)
  KOVA_ROOT=$root "${pin[@]}" "$b" --benchmark_counters_tabular=true | tee -a "$out"
  rm -rf "$root"
done
echo
echo "== every figure beside its target"
grep -E '^== |target|^  [[:alnum:](]' "$out" | grep -vE ' (KiB|MiB) ' || true
