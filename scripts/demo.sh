#!/usr/bin/env bash
# `make run`: lays out a demo machine root under the build folder and shows
# what it holds and what the program folder holds. Starting the suite's
# programs on it comes in the steps at the end.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
stage=$build/stage
root=$build/demo-machine
export KOVA_ROOT=$root

# 1. The machine: registry, C: drive with the host tools, the user's profile.
"$build/tools/kova-machine" init "$root"

# 2. The program folder, as it would be installed.
echo
echo "program folder $stage"
( cd "$stage" && find . -maxdepth 2 -mindepth 1 | sed 's#^\./#  #' | sort )

echo
echo "demo machine root: $root"
echo "run a program on it with: KOVA_ROOT=$root $stage/<program>"
