#!/usr/bin/env bash
# The link speed goal on a noisy, shared machine: `lintwell-cli link`
# against `jdupes -r -L -q` in interleaved rounds (the order alternates
# each round), each run on a fresh copy of the corpus (warm in the page
# cache, as the copy has just been written). Prints every round's wall
# times and their ratio, then the median ratio and the peak memory of
# each tool.
#
#   bench/run-link-ratio.sh [CORPUS]
#
# CORPUS defaults to bench/out/corpusA; ROUNDS (5) sets the rounds, BUILD
# (build) the build folder holding lintwell-cli, CLI another lintwell-cli.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
corpus=${1:-$here/out/corpusA}
build=${BUILD:-$top/build}
cli=${CLI:-$build/lintwell-cli}
rounds=${ROUNDS:-5}

[ -d "$corpus" ] || { echo "run-link-ratio: no corpus at $corpus" >&2; exit 2; }
[ -x "$cli" ] || { echo "run-link-ratio: $cli is not built" >&2; exit 2; }
for tool in jdupes /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "run-link-ratio: $tool is missing (make bench installs it)" >&2; exit 2; }
done
corpus=$(cd "$corpus" && pwd)

work=$(mktemp -d "$(dirname "$corpus")/link-ratio.XXXXXX")
trap 'rm -rf "$work"' EXIT
drive=$work/drive
copy=$drive/corpus
mkdir -p "$drive" "$work/config" "$work/run"
chmod 700 "$work/run"
export LINTWELL_DRIVES="B=$drive" LINTWELL_COMMON_APPDATA="$work/config" XDG_CONFIG_HOME="$work/config" \
       XDG_RUNTIME_DIR="$work/run" LINTWELL_SYSLOG=0
"$cli" settings --init >/dev/null

prepare() {
  rm -rf "$copy" "$drive"/HardLinksSettings_*
  cp -a "$corpus" "$copy"
  # Written just now: the copy's data and metadata are in the page cache.
  sync
}

# One timed run: "wall_seconds peak_kib" on standard output.
timed() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2>&1 || true
  cat "$work/time"
}

: > "$work/rounds"
for ((r = 1; r <= rounds; ++r)); do
  order=(lw jd)
  ((r % 2 == 0)) && order=(jd lw)
  for tool in "${order[@]}"; do
    prepare
    if [ "$tool" = lw ]; then
      read -r lw lwmem < <(timed "$cli" link "$copy")
    else
      read -r jd jdmem < <(timed jdupes -r -L -q "$copy")
    fi
  done
  echo "$r $lw $jd $lwmem $jdmem" | tee -a "$work/rounds" >&2
done

python3 - "$work/rounds" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
print("| round | lintwell-cli link s | jdupes -r -L s | ratio |")
print("|---:|---:|---:|---:|")
ratios = []
for r, lw, jd, _, _ in rows:
    ratio = float(lw) / float(jd)
    ratios.append(ratio)
    print(f"| {r} | {float(lw):.2f} | {float(jd):.2f} | {ratio:.2f} |")
lwmem = max(int(row[3]) for row in rows) / 1024
jdmem = max(int(row[4]) for row in rows) / 1024
print(f"\nmedian ratio lintwell-cli link / jdupes -r -L: {statistics.median(ratios):.2f}")
print(f"peak RSS: lintwell-cli {lwmem:.1f} MiB, jdupes {jdmem:.1f} MiB")
EOF
