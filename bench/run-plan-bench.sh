#!/usr/bin/env bash
# Times writing and reading plans with `lintwell-cli export` and `import
# --dry-run`, with wall time and peak memory from /usr/bin/time:
#  - one group of GROUP identical files in one folder (export, then import);
#  - plans of N files in pairs, 500 files a folder, for each N of SIZES
#    (export, then import): the import time should grow with N, not faster.
#
#   bench/run-plan-bench.sh [GROUP [SIZES]]
#
# GROUP defaults to 20000, SIZES to "5000 10000 20000". BUILD (build) is the
# build folder holding lintwell-cli, WORK a folder to build the drive in
# (default: a new folder under bench/out, removed afterwards).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
group=${1:-20000}
sizes=${2:-5000 10000 20000}
build=${BUILD:-$top/build}
cli=$build/lintwell-cli

if [ ! -x "$cli" ]; then
  echo "run-plan-bench: $cli is not built" >&2
  exit 2
fi
[ -x /usr/bin/time ] || { echo "run-plan-bench: /usr/bin/time is missing (package time)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "run-plan-bench: python3 is missing" >&2; exit 2; }

mkdir -p "$here/out"
work=${WORK:-$(mktemp -d "$here/out/plan-bench.XXXXXX")}
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
drive=$work/drive
mkdir -p "$drive" "$work/config" "$work/run"
chmod 700 "$work/run"
export LINTWELL_DRIVES="B=$drive" LINTWELL_COMMON_APPDATA="$work/config" XDG_CONFIG_HOME="$work/config" \
       XDG_RUNTIME_DIR="$work/run" LINTWELL_SYSLOG=0
"$cli" settings --init >/dev/null

# Runs the command line under /usr/bin/time; prints "LABEL: S s, M MiB".
timed() {
  local label=$1
  shift
  local stats=$work/time.txt
  if ! /usr/bin/time -f "%e %M" -o "$stats" "$cli" "$@" >"$work/out.txt" 2>"$work/err.txt"; then
    echo "run-plan-bench: $* failed: $(tail -3 "$work/err.txt")" >&2
    exit 1
  fi
  read -r seconds kib <"$stats"
  printf '%-34s %8.2f s %8.1f MiB   %s\n' "$label:" "$seconds" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" \
         "$(tail -1 "$work/out.txt")"
}

python3 - "$drive/group" "$group" <<'EOF'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
os.makedirs(root, exist_ok=True)
for i in range(count):
    with open(os.path.join(root, f"f{i:06d}"), "w") as f:
        f.write("one content of a large group\n")
EOF
timed "export, one group of $group" export 'B:\group' "$work/group.xml"
echo "  plan file: $(stat -c %s "$work/group.xml") bytes"
timed "import, one group of $group" import "$work/group.xml" --dry-run

for n in $sizes; do
  python3 - "$drive/pairs$n" "$n" <<'EOF'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, f"d{i // 500:04d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i:06d}"), "w") as f:
        f.write(f"pair {i // 2}\n")
EOF
  timed "export, $n files in pairs" export "B:\\pairs$n" "$work/pairs$n.xml"
  timed "import, $n files in pairs" import "$work/pairs$n.xml" --dry-run
done
