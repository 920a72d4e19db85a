#!/usr/bin/env bash
# Growth of the search with the size of one cluster of near twins: N files of
# one size that share their first 4 KiB and differ later, with a few true
# copies among them, for N = 1,000, 4,000 and 16,000 (or the sizes given).
# Times `lintwell-cli find --all` and `jdupes -r` on the same trees in the
# same run (warm page cache, median of RUNS), checks Lintwell's groups
# against the tree's ground truth, and prints one table with the ratios.
#
#   bench/run-cluster-bench.sh [N ...]
#
# Environment: BUILD (build folder holding lintwell-cli, default build/),
# BENCH_OUT (work folder, default bench/out), RUNS (3), SIZE (file size in
# bytes, default 8192), COPIES (true copies per tree, default 5), VARY
# ("tail": random bytes after the first 4 KiB, the default; "end": only the
# last 4 bytes differ, so that the 256 KiB sums collide often).
#
# Then one group of identical files, SAME files of one content (default
# "5000 20000"): `find --all` and `export` (the search plus the plan
# written as XML) timed on each, with the cost per file of the largest
# against the smallest, which stays near 1 while no step grows faster than
# the group. EXPORT_LIMIT (120) bounds one export in seconds; an export
# over the bound is reported as such and counted at the bound.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=${BUILD:-$top/build}
cli=$build/lintwell-cli
runs=${RUNS:-3}
size=${SIZE:-8192}
copies=${COPIES:-5}
vary=${VARY:-tail}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 4000 16000)
out=${BENCH_OUT:-$here/out}
mkdir -p "$out"
out=$(cd "$out" && pwd)

[ -x "$cli" ] || { echo "run-cluster-bench: $cli is not built" >&2; exit 2; }
for tool in jdupes python3; do
  command -v "$tool" >/dev/null || { echo "run-cluster-bench: $tool is missing (./scripts/install-deps --bench)" >&2; exit 2; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Wall seconds of one run of a command (output discarded).
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '| files | size, varying | lintwell s | jdupes s | lintwell / jdupes | groups |\n|---:|---|---:|---:|---:|---|\n'
for n in "${sizes[@]}"; do
  tree=$out/cluster-$n-$size-$copies-$vary
  if [ ! -f "$tree.truth.json" ]; then
    rm -rf "$tree"
    python3 "$top/tests/support/make-tree.py" cluster "$tree" --files "$n" --size "$size" --copies "$copies" \
      --vary "$vary" --truth "$tree.truth.json"
  fi
  # The tree is drive Q with settings and runtime folders of its own.
  home=$out/lintwell-cluster
  mkdir -p "$home/config" "$home/run"
  chmod 700 "$home/run"
  export LINTWELL_DRIVES="Q=$tree" LINTWELL_COMMON_APPDATA="$home/config" XDG_CONFIG_HOME="$home/config" \
         XDG_RUNTIME_DIR="$home/run" LINTWELL_SYSLOG=0
  "$cli" find --all --json "$tree" > "$scratch/find.json"
  check=$(python3 "$here/bench_tools.py" check "$scratch/find.json" "$tree.truth.json" "$tree" | head -1)
  jdupes -r -q "$tree" >/dev/null 2>&1 || true   # warm the page cache
  lw=$(for ((r = 0; r < runs; r++)); do seconds "$cli" find --all --json "$tree"; done | median)
  jd=$(for ((r = 0; r < runs; r++)); do seconds jdupes -r -q "$tree"; done | median)
  printf '| %d | %d, %s | %.3f | %.3f | %.2f | %s |\n' "$n" "$size" "$vary" "$lw" "$jd" "$(echo "$lw / $jd" | bc -l)" "$check"
done

# One group of identical files: the cost per file must not grow with the group.
read -r -a same_sizes <<< "${SAME:-5000 20000}"
export_limit=${EXPORT_LIMIT:-120}
printf '\n| identical files | size | find s | export s | jdupes s | find s/file vs first | export s/file vs first | groups |\n'
printf '|---:|---:|---:|---:|---:|---:|---:|---|\n'
first_find=""
first_export=""
for n in "${same_sizes[@]}"; do
  tree=$out/same-$n-$size
  if [ ! -f "$tree.truth.json" ]; then
    rm -rf "$tree"
    python3 "$top/tests/support/make-tree.py" same "$tree" --files "$n" --size "$size" --truth "$tree.truth.json"
  fi
  # A drive of its own with settings (the plan needs a settings folder).
  home=$out/lintwell-same-$n
  mkdir -p "$home/config" "$home/run"
  chmod 700 "$home/run"
  export LINTWELL_DRIVES="Q=$tree" LINTWELL_COMMON_APPDATA="$home/config" XDG_CONFIG_HOME="$home/config" \
         XDG_RUNTIME_DIR="$home/run" LINTWELL_SYSLOG=0
  [ -n "$(ls -A "$home/config")" ] || "$cli" settings --init >/dev/null
  "$cli" find --all --json "$tree" > "$scratch/find.json"
  check=$(python3 "$here/bench_tools.py" check "$scratch/find.json" "$tree.truth.json" "$tree" | head -1)
  jdupes -r -q "$tree" >/dev/null 2>&1 || true   # warm the page cache
  lw=$(for ((r = 0; r < runs; r++)); do seconds "$cli" find --all --json "$tree"; done | median)
  # The plan export, bounded: one run first, with its peak memory; the
  # timed runs only when it ends within the bound.
  rc=0
  /usr/bin/time -f "%e %M" -o "$scratch/export.time" timeout "$export_limit" \
    "$cli" export "$tree" "$scratch/plan.xml" >/dev/null 2>&1 || rc=$?
  read -r _ export_kb < <(tail -1 "$scratch/export.time")
  if [ "$rc" = 124 ]; then
    echo "  export of $n identical files: not done within ${export_limit} s"
    ex=$export_limit
  elif [ "$rc" != 0 ]; then
    echo "run-cluster-bench: export failed on $tree (exit $rc)" >&2
    exit 1
  else
    echo "  export of $n identical files: peak memory $((export_kb / 1024)) MiB"
    ex=$(for ((r = 0; r < runs; r++)); do seconds "$cli" export "$tree" "$scratch/plan.xml"; done | median)
  fi
  jd=$(for ((r = 0; r < runs; r++)); do seconds jdupes -r -q "$tree"; done | median)
  [ -n "$first_find" ] || { first_find=$(echo "$lw / $n" | bc -l); first_export=$(echo "$ex / $n" | bc -l); }
  printf '| %d | %d | %.3f | %.3f | %.3f | %.2f | %.2f | %s |\n' "$n" "$size" "$lw" "$ex" "$jd" \
    "$(echo "$lw / $n / $first_find" | bc -l)" "$(echo "$ex / $n / $first_export" | bc -l)" "$check"
done
