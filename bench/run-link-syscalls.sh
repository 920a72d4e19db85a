#!/usr/bin/env bash
# Counts the system calls of `lintwell-cli link` on a fresh copy of a corpus
# (strace -c -f) and prints them per linked file, with the calls of the
# replace itself (links, renames, unlinks, opens and stats) broken out.
#
#   bench/run-link-syscalls.sh [CORPUS]
#
# CORPUS defaults to bench/out/corpusA (the search benchmark makes it);
# BUILD (build) names the build folder holding lintwell-cli.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
corpus=${1:-$here/out/corpusA}
build=${BUILD:-$top/build}
cli=$build/lintwell-cli

[ -d "$corpus" ] || { echo "run-link-syscalls: no corpus at $corpus" >&2; exit 2; }
[ -x "$cli" ] || { echo "run-link-syscalls: $cli is not built" >&2; exit 2; }
command -v strace >/dev/null || { echo "run-link-syscalls: strace is missing" >&2; exit 2; }
corpus=$(cd "$corpus" && pwd)

work=$(mktemp -d "$(dirname "$corpus")/link-syscalls.XXXXXX")
trap 'rm -rf "$work"' EXIT
drive=$work/drive
mkdir -p "$drive" "$work/config" "$work/run"
chmod 700 "$work/run"
export LINTWELL_DRIVES="B=$drive" LINTWELL_COMMON_APPDATA="$work/config" XDG_CONFIG_HOME="$work/config" \
       XDG_RUNTIME_DIR="$work/run" LINTWELL_SYSLOG=0
"$cli" settings --init >/dev/null
cp -a "$corpus" "$drive/corpus"
sync

strace -c -f -o "$work/strace.txt" "$cli" link "$drive/corpus" > "$work/link.out" 2>&1 || true
linked=$(sed -n 's/^Linked \([0-9]*\) file.*/\1/p' "$work/link.out" | tail -1)
[ -n "$linked" ] && [ "$linked" -gt 0 ] || { echo "run-link-syscalls: nothing linked" >&2; tail -3 "$work/link.out" >&2; exit 1; }
python3 - "$work/strace.txt" "$linked" <<'EOF'
import sys
path, linked = sys.argv[1], int(sys.argv[2])
calls = {}
for line in open(path):
    parts = line.split()
    if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
        calls[parts[-1]] = int(parts[3])
total = sum(calls.values())
print(f"linked files: {linked}")
print(f"system calls: {total} in all, {total / linked:.1f} per linked file")
for name in sorted(calls, key=calls.get, reverse=True)[:14]:
    print(f"  {name:<14} {calls[name]:>9}  {calls[name] / linked:6.2f} per linked file")
EOF
