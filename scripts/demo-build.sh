#!/usr/bin/env bash
# The build before `make run`: only when a file of the sources is newer than
# the last build it made, and quiet: the build's lines go to BUILD.run.log,
# whose errors are shown when it fails. A tree built already starts at once.
#
# scripts/demo-build.sh BUILD MAKE [MAKE ARGUMENTS...]
set -euo pipefail

build=$1
make=$2
shift 2
src=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$src/$build ;; esac
stamp=$build/.demo-build.stamp
log=$build.run.log

newer() {
  # The sources of what the demo runs (the program folder and the tools):
  # everything but the build trees, the git folder, the logs, the documents,
  # the scripts and what only the tests, the benchmarks, the fuzzers and the
  # packages are built from (of the tests' folder the demo's peers are its
  # own: the authority, the suite's server, the driver package).
  find "$src" -mindepth 1 \( -path "$src/.git" -o -path "$src/build*" -o -path "$src/logs" -o -path "$src/docs" \
    -o -path "$src/scripts" -o -path "$src/bench" -o -path "$src/fuzz" -o -path "$src/debian" \
    -o -path "$src/packaging" -o -path "$src/.ci" -o \( -path "$src/tests/*" ! -path "$src/tests/peers*" \) \
    -o -name '*.md' \) -prune -o -newer "$stamp" -type f -print -quit
}
if [ -f "$stamp" ] && [ -f "$build/CMakeCache.txt" ] && [ -z "$(newer)" ]; then
  exit 0
fi
# A tree that another command built (make test, make build) has no stamp yet:
# its programs stand for it. The oldest of them is the last whole build's
# time at the latest, so sources older than it are in it.
if [ ! -f "$stamp" ] && [ -f "$build/CMakeCache.txt" ]; then
  oldest=""
  for f in "$build/stage/Kestrovane.exe" "$build/stage/Solvara/Solvara.exe" "$build/tools/kova-machine" \
    "$build/tools/softtoken" "$build/tools/suite-server" "$build/tools/fake-ra"; do
    [ -f "$f" ] || { oldest=""; break; }
    if [ -z "$oldest" ] || [ "$f" -ot "$oldest" ]; then oldest=$f; fi
  done
  if [ -n "$oldest" ]; then
    touch -r "$oldest" "$stamp"
    [ -z "$(newer)" ] && exit 0
  fi
fi

mkdir -p "$build"
# Taken before the build: a file changed while it runs is built next time.
touch "$stamp.next"
if [ -f "$stamp" ]; then
  echo "make run: sources changed since the last build; building (its lines go to $log)"
else
  echo "make run: building everything once, which takes a while (its lines go to $log)"
fi
progress() {
  # The build's percentage on one line at a terminal; nothing elsewhere.
  if [ -t 1 ]; then
    while IFS= read -r line; do
      case $line in
        "["*"%]"*) printf '\r  %s' "${line:0:6}" ;;
        "["[0-9]*"/"[0-9]*"]"*) printf '\r  %s' "${line%%]*}]" ;;  # Ninja's [done/all]
      esac
    done
    printf '\r                \r'
  else
    cat > /dev/null
  fi
}
set +e
"$make" -s --no-print-directory "$@" 2>&1 | tee "$log" | progress
rc=${PIPESTATUS[0]}
set -e
if [ "$rc" -ne 0 ]; then
  echo "make run: the build failed; its errors (the whole of it in $log):"
  grep -E -A3 'error|Error [0-9]' "$log" | head -60
  rm -f "$stamp.next"
  exit "$rc"
fi
mv "$stamp.next" "$stamp"
