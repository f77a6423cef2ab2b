#!/usr/bin/env bash
# The style of the lines a change touches (.clang-format), and of no others:
# git clang-format over the lines that differ between the working tree and
# the merge base with the upstream branch, or HEAD~ where there is none (a
# shallow clone, a branch without upstream, the upstream branch itself).
# Untouched lines are never reformatted, so the tree needs no mass reformat.
#   scripts/format-check.sh [base commit]      (or KOVA_FORMAT_BASE=<commit>)
# Exit 0 when the changed lines are formatted; 1, printing the diff that
# would format them, when not (apply it with `git clang-format <base>`).
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${KOVA_CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format)}
if [ -z "$clang_format" ] || ! command -v git-clang-format > /dev/null; then
  echo "format-check: clang-format and git-clang-format are needed (Debian: clang-format)" >&2
  exit 2
fi
head=$(git rev-parse HEAD)
base=${1:-${KOVA_FORMAT_BASE:-}}
if [ -z "$base" ]; then
  for upstream in '@{upstream}' origin/HEAD origin/main origin/master; do
    git rev-parse -q --verify "$upstream^{commit}" >/dev/null 2>&1 || continue
    candidate=$(git merge-base HEAD "$upstream" 2>/dev/null) || continue
    if [ "$candidate" != "$head" ]; then
      base=$candidate
      break
    fi
  done
fi
if [ -z "$base" ]; then
  base=$(git rev-parse -q --verify 'HEAD~^{commit}') || {
    echo "format-check: no earlier commit to compare with; nothing checked" >&2
    exit 0
  }
fi
out=$(git clang-format --binary "$clang_format" --style file --extensions c,cc,cpp,h,hpp --diff "$base" -- \
  src tools tests bench fuzz 2>&1) || true
case "$out" in
  diff*|*$'\n'diff*)
    printf '%s\n' "$out"
    echo "format-check: the lines above, changed since $(git rev-parse --short "$base"), are not formatted" >&2
    exit 1
    ;;
esac
echo "format-check: changed lines since $(git rev-parse --short "$base") are formatted"
