#!/usr/bin/env bash
# Times linking a whole corpus: `lintwell-cli link` against `jdupes -r -L -q`
# and `hardlink` (plain and --content), every run on a fresh copy of the
# corpus. Prints one table: wall time (hyperfine), user and system time,
# peak memory (GNU time, one run each) and how many of the corpus's
# duplicate groups sit on one inode afterwards.
#
#   bench/run-link-bench.sh [CORPUS [TRUTH]]
#
# CORPUS defaults to bench/out/corpusA (the search benchmark makes it),
# TRUTH to CORPUS.truth.json. RUNS (3) sets the timed runs, BUILD (build)
# the build folder holding lintwell-cli.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
corpus=${1:-$here/out/corpusA}
truth=${2:-$corpus.truth.json}
build=${BUILD:-$top/build}
cli=$build/lintwell-cli
runs=${RUNS:-3}

if [ ! -d "$corpus" ]; then
  echo "run-link-bench: no corpus at $corpus (run bench/run-bench.sh first, or name one)" >&2
  exit 2
fi
if [ ! -x "$cli" ]; then
  echo "run-link-bench: $cli is not built" >&2
  exit 2
fi
for tool in hyperfine jdupes hardlink /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "run-link-bench: $tool is missing (make bench installs it)" >&2; exit 2; }
done
corpus=$(cd "$corpus" && pwd)

# The copies live beside the corpus, on the same kind of file system.
work=$(mktemp -d "$(dirname "$corpus")/link-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
drive=$work/drive
copy=$drive/corpus
mkdir -p "$drive" "$work/config" "$work/run"
chmod 700 "$work/run"
# lintwell-cli works on drive B: = the folder holding the copy, with its own
# settings and runtime folders.
export LINTWELL_DRIVES="B=$drive" LINTWELL_COMMON_APPDATA="$work/config" XDG_CONFIG_HOME="$work/config" \
       XDG_RUNTIME_DIR="$work/run" LINTWELL_SYSLOG=0
"$cli" settings --init >/dev/null

prepare="rm -rf '$copy' '$drive'/HardLinksSettings_* && cp -a '$corpus' '$copy' && sync"
names=("lintwell-cli link" "jdupes -L" "hardlink" "hardlink -c")
commands=("'$cli' link '$copy'" "jdupes -r -L -q '$copy'" "hardlink '$copy'" "hardlink --content '$copy'")

echo "== Linking a fresh copy of $(basename "$corpus") ($runs runs each)" >&2
args=()
for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]} > /dev/null 2>&1"); done
hyperfine --warmup 1 --runs "$runs" --prepare "$prepare" --export-json "$work/times.json" "${args[@]}" >&2

# One more run per tool for its peak memory and the groups it joined.
for i in "${!names[@]}"; do
  bash -c "$prepare"
  /usr/bin/time -f %M -o "$work/rss.$i" bash -c "${commands[$i]} > /dev/null 2>&1"
  python3 - "$truth" "$copy" > "$work/groups.$i" <<'EOF'
import json, os, sys
truth, root = sys.argv[1], sys.argv[2]
try:
    groups = json.load(open(truth))["groups"]
except (OSError, KeyError, ValueError):
    print("n/a")
    sys.exit(0)
total = joined = 0
for g in groups:
    if len(g["paths"]) < 2:
        continue
    total += 1
    inodes = set()
    for p in g["paths"]:
        try:
            inodes.add(os.lstat(os.path.join(root, p)).st_ino)
        except OSError:
            inodes.add(None)
    joined += len(inodes) == 1
print(f"{joined}/{total}")
EOF
done

python3 - "$work" "${#names[@]}" <<'EOF'
import json, sys
work, n = sys.argv[1], int(sys.argv[2])
results = json.load(open(f"{work}/times.json"))["results"]
print("| tool | median s | min–max s | mean ± sd s | user s | sys s | peak RSS MiB (1 run) | truth groups on one inode afterwards |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
for i, r in enumerate(results[:n]):
    rss = int(open(f"{work}/rss.{i}").read().split()[-1]) / 1024
    groups = open(f"{work}/groups.{i}").read().strip()
    print(f"| {r['command']} | {r['median']:.3f} | {r['min']:.3f}–{r['max']:.3f} | "
          f"{r['mean']:.3f} ± {r['stddev']:.3f} | {r['user']:.2f} | {r['system']:.2f} | {rss:.1f} | {groups} |")
print(f"\nlintwell-cli link / jdupes -L (median wall time): {results[0]['median'] / results[1]['median']:.2f}")
EOF

# What the explorer model holds over the search's tree, on a fresh copy.
if [ -x "$build/bench/bench_model_memory" ]; then
  bash -c "$prepare"
  LINTWELL_BENCH_FOLDER='B:\corpus' "$build/bench/bench_model_memory" --benchmark_counters_tabular=true
fi
