#!/usr/bin/env bash
# Clang's thread-safety analysis over the project's own sources: a
# -fsyntax-only pass (no objects, no link) with the include folders and
# definitions of a configured build. Clean means no -Wthread-safety finding.
#   scripts/thread-safety.sh <build folder configured with CMAKE_EXPORT_COMPILE_COMMANDS=ON> [jobs] [path part]
# (a path part limits the pass to the files whose path contains it)
set -euo pipefail
build=${1:?usage: thread-safety.sh <build folder> [jobs]}
jobs=${2:-$(nproc)}
clang=${KOVA_CLANGXX:-$(command -v clang++-14 || command -v clang++)}
src=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$build/compile_commands.json" ] || { echo "thread-safety: $build/compile_commands.json missing" >&2; exit 2; }
exec python3 - "$build/compile_commands.json" "$src" "$clang" "$jobs" "${3:-}" <<'PY'
import concurrent.futures, json, os, shlex, subprocess, sys

db, src, clang, jobs, part = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
mine = (os.path.join(src, "src") + os.sep, os.path.join(src, "tools") + os.sep)
# Flags of g++ or of the sanitizer builds that mean nothing to this pass.
drop_prefix = ("-fsanitize", "-fno-sanitize", "-W", "-fdiagnostics-color", "-fno-omit-frame-pointer", "-g", "-O",
               "-fexec-charset", "-finput-charset", "-fwide-exec-charset")
# A unity build's entry is a batch that includes its files: each of them is
# checked on its own, with the batch's flags.
def files_of(e):
    f = os.path.normpath(os.path.join(e["directory"], e["file"]))
    if os.sep + "Unity" + os.sep in f and f.endswith((".cxx", ".c")):
        with open(f) as batch:
            return [line.split('"')[1] for line in batch if line.startswith("#include \"")]
    return [f]

seen, work = set(), []
for e, f in ((e, f) for e in json.load(open(db)) for f in files_of(e)):
    if not f.startswith(mine) or f in seen or not f.endswith((".cpp", ".cc")) or part not in f:
        continue
    seen.add(f)
    args = e.get("arguments") or shlex.split(e["command"])
    out, skip = [clang], False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD", f, e["file"]) or a.startswith(drop_prefix):
            continue
        out.append(a)
    out += ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety", f]
    work.append((f, e["directory"], out))

def check(item):
    f, cwd, cmd = item
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return f, p.returncode, p.stdout

failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for f, rc, text in pool.map(check, work):
        if rc != 0 or "warning:" in text:
            failed += 1
            sys.stdout.write(text)
print(f"thread-safety: {len(work)} files, {failed} with findings")
sys.exit(1 if failed else 0)
PY
