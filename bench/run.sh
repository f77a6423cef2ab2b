#!/usr/bin/env bash
# Runs every benchmark program of a bench build; each prints its own ratios.
set -euo pipefail
build=${1:-build-bench}
export KOVA_STAGE=$build/stage KOVA_TOOLS=$build/tools
shopt -s nullglob
for b in "$build"/bench/*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  root=$(mktemp -d)
  KOVA_ROOT=$root "$b" --benchmark_counters_tabular=true
  rm -rf "$root"
done
