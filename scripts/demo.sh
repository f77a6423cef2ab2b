#!/usr/bin/env bash
# `make run`: lays out a demo machine root under the build folder and starts
# what the suite has on it.
set -euo pipefail
build=${1:-build}
root=$(cd "$build" && pwd)/demo-machine
export KOVA_ROOT=$root
"$build/tools/kova-machine" init "$root"
echo
echo "demo machine root: $root"
echo "program folder:    $(cd "$build/stage" && pwd)"
