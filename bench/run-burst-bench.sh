#!/usr/bin/env bash
# Times a burst of new links through the whole scheduler chain: `cp -al` of
# N files into a watched drive, with `lintwell-send kick` every 0.2 s as a
# program's start would send, until the executor has recorded the last
# path. Real programs (lintwell-scheduler, the lintwell-cli executor it
# starts, lintwell-send) in a temporary folder of their own.
#
#   bench/run-burst-bench.sh [N...]      (default: 10000 100000)
#
# BUILD (build) names the build folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=${BUILD:-$top/build}
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000)
for p in lintwell-scheduler lintwell-cli lintwell-send; do
  [ -x "$build/$p" ] || { echo "run-burst-bench: $build/$p is not built" >&2; exit 2; }
done

work=$(mktemp -d)
scheduler=
cleanup() {
  [ -n "$scheduler" ] && kill "$scheduler" 2>/dev/null && wait "$scheduler" 2>/dev/null || true
  # The executor runs detached; it named itself in its log.
  if [ -f "$work/exec.log" ]; then
    for pid in $(sed -n 's/^executor \([0-9]*\) window.*/\1/p' "$work/exec.log"); do kill -9 "$pid" 2>/dev/null || true; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

export LINTWELL_DRIVES="C=$work/C"
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config LINTWELL_COMMON_APPDATA=$work/config
export LINTWELL_SYSLOG=0 LINTWELL_EXECUTOR_LOG=$work/exec.log TMPDIR=$work/C/tmp
mkdir -p "$work/C/HardLinksSettings_E6BFB8D1-3B0A-442B-8DE3-F68C0A8521C9" "$work/run" "$work/C/tmp"
chmod 700 "$work/run"
"$build/lintwell-cli" settings --init >/dev/null

"$build/lintwell-scheduler" --no-tray >"$work/scheduler.out" 2>&1 &
scheduler=$!
for _ in $(seq 100); do grep -q "scheduler window" "$work/scheduler.out" 2>/dev/null && break; sleep 0.1; done

folder="$work/C/linked files arriving together/under a folder whose path is long"
printf "%-10s %12s %12s %12s\n" links cp_s recorded_s in_record
for n in "${counts[@]}"; do
  src=$work/src-$n
  mkdir -p "$src" "$folder"
  python3 - "$src" "$n" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(os.path.join(d, "f%06d.bin" % i), "w") as f:
        f.write(str(i))
PY
  before=$(grep -c '^recorded: ' "$work/exec.log" 2>/dev/null || true)
  before=${before:-0}
  start=$(date +%s.%N)
  cp -al "$src" "$folder/burst-$n"
  copied=$(date +%s.%N)
  while :; do
    "$build/lintwell-send" kick >/dev/null 2>&1 || true
    done_now=$(grep -c '^recorded: ' "$work/exec.log" 2>/dev/null || true)
    [ "${done_now:-0}" -ge $((before + n)) ] && break
    sleep 0.2
  done
  end=$(date +%s.%N)
  inrecord=$("$build/lintwell-cli" list C: --json | grep -o '{"path":' | wc -l)
  awk -v n="$n" -v s="$start" -v c="$copied" -v e="$end" -v r="$inrecord" \
    'BEGIN { printf "%-10s %12.2f %12.2f %12s\n", n, c - s, e - s, r }'
done
