#!/usr/bin/env bash
# Times `lintwell-cli list` on a drive whose record holds many files: N
# recorded files in chains of LINKS hard links each, 500 names a folder.
# The record is made by `rebuild` (timed once as well); `list` runs RUNS
# times and the median, minimum and maximum wall times are printed.
#
#   bench/run-list-bench.sh [N [LINKS]]
#
# N defaults to 100000, LINKS to 2. RUNS (3) sets the timed runs, BUILD
# (build) the build folder holding lintwell-cli, WORK a folder to build the
# drive in (default: a new folder under bench/out, removed afterwards).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
count=${1:-100000}
links=${2:-2}
build=${BUILD:-$top/build}
cli=$build/lintwell-cli
runs=${RUNS:-3}

if [ ! -x "$cli" ]; then
  echo "run-list-bench: $cli is not built" >&2
  exit 2
fi
command -v python3 >/dev/null || { echo "run-list-bench: python3 is missing" >&2; exit 2; }

mkdir -p "$here/out"
work=${WORK:-$(mktemp -d "$here/out/list-bench.XXXXXX")}
trap 'rm -rf "$work"' EXIT
drive=$work/drive
mkdir -p "$drive" "$work/config" "$work/run"
chmod 700 "$work/run"
export LINTWELL_DRIVES="B=$drive" LINTWELL_COMMON_APPDATA="$work/config" XDG_CONFIG_HOME="$work/config" \
       XDG_RUNTIME_DIR="$work/run" LINTWELL_SYSLOG=0
"$cli" settings --init >/dev/null

python3 - "$drive/tree" "$count" "$links" <<'EOF'
import os, sys
root, count, links = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
made = 0
chain = 0
while made < count:
    folder = os.path.join(root, f"d{made // 500:04d}")
    os.makedirs(folder, exist_ok=True)
    first = os.path.join(folder, f"c{chain:06d}-0")
    with open(first, "w") as f:
        f.write(f"chain {chain}\n")
    made += 1
    for k in range(1, links):
        if made >= count:
            break
        os.link(first, os.path.join(folder, f"c{chain:06d}-{k}"))
        made += 1
    chain += 1
EOF

python3 - "$cli" "$runs" "$count" <<'EOF'
import statistics, subprocess, sys, time
cli, runs, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def timed(args):
    start = time.perf_counter()
    done = subprocess.run([cli] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"run-list-bench: {' '.join(args)} failed: {done.stderr.strip()}")
    return elapsed, done.stdout

rebuild, out = timed(["rebuild", "B:"])
print(f"rebuild: {rebuild:.3f} s ({out.strip()})")
times = []
for _ in range(runs):
    elapsed, out = timed(["list", "B:"])
    times.append(elapsed)
chains = out.strip().splitlines()[-1]
print(f"list of {count} recorded files: median {statistics.median(times):.3f} s, "
      f"min {min(times):.3f} s, max {max(times):.3f} s ({runs} runs; {chains})")
EOF
