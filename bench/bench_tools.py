#!/usr/bin/env python3
"""Helpers of run-bench.sh: ground truth of a plain folder, the check of
Lintwell's groups against a ground truth, and the results table.

  truth DIR OUT.json        groups of identical regular files below DIR (as the
                            corpus generator writes them; links, empty files and
                            names Lintwell cannot address are left out)
  check FIND.json TRUTH.json DIR
                            compares `lintwell-cli find --json` with a truth file
  table RESULTS.tsv         median wall time, CPU time and peak memory of each
                            tool per corpus, with the ratios of Lintwell to each
"""

import collections
import hashlib
import json
import os
import statistics
import sys


def truth(root, out_path):
    by_size = collections.defaultdict(list)
    root_dev = os.lstat(root).st_dev
    for folder, dirs, files in os.walk(root):
        # Same volume only, no links followed (as Lintwell walks).
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(folder, d))
                   and os.lstat(os.path.join(folder, d)).st_dev == root_dev and "\\" not in d]
        for name in files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if not os.path.isfile(path) or os.path.islink(path) or st.st_size == 0 or "\\" in name:
                continue
            by_size[st.st_size].append(os.path.relpath(path, root))
    groups = []
    for size, paths in by_size.items():
        if len(paths) < 2:
            continue
        by_hash = collections.defaultdict(list)
        for p in paths:
            h = hashlib.sha256()
            with open(os.path.join(root, p), "rb") as f:
                for chunk in iter(lambda: f.read(1 << 20), b""):
                    h.update(chunk)
            by_hash[h.hexdigest()].append(p)
        for digest, same in by_hash.items():
            if len(same) >= 2:
                groups.append({"size": size, "sha256": digest, "paths": sorted(same)})
    groups.sort(key=lambda g: g["paths"][0])
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump({"format": "dupe-corpus-truth/1", "generator": "bench_tools.py truth", "groups": groups}, f,
                  ensure_ascii=False)


def check(find_path, truth_path, root):
    with open(find_path, encoding="utf-8") as f:
        found = json.load(f)
    with open(truth_path, encoding="utf-8") as f:
        expected = json.load(f)
    mine = {frozenset(os.path.relpath(m["native"], root) for m in g["files"]) for g in found["groups"]}
    theirs = {frozenset(g["paths"]) for g in expected["groups"]}
    exact = len(mine & theirs)
    print(f"groups: {exact}/{len(theirs)} of the ground truth found exactly; "
          f"{len(theirs - mine)} missing, {len(mine - theirs)} not in the truth")
    for g in list(theirs - mine)[:3]:
        print("  missing:", sorted(g)[:3])
    for g in list(mine - theirs)[:3]:
        print("  extra:  ", sorted(g)[:3])
    return 0 if mine == theirs else 1


def table(tsv_path):
    rows = collections.defaultdict(list)   # (corpus, tool) -> [(wall, user, sys, rss_kb)]
    order = []
    with open(tsv_path, encoding="utf-8") as f:
        for line in f:
            corpus, tool, wall, user, system, rss = line.rstrip("\n").split("\t")
            key = (corpus, tool)
            if key not in rows:
                order.append(key)
            rows[key].append((float(wall), float(user), float(system), int(rss)))
    corpora = []
    for corpus, _ in order:
        if corpus not in corpora:
            corpora.append(corpus)
    for corpus in corpora:
        stats = {}
        for (c, tool) in order:
            if c != corpus:
                continue
            runs = rows[(c, tool)]
            stats[tool] = {
                "wall": statistics.median(r[0] for r in runs),
                "min": min(r[0] for r in runs),
                "max": max(r[0] for r in runs),
                "user": statistics.median(r[1] for r in runs),
                "sys": statistics.median(r[2] for r in runs),
                "rss": max(r[3] for r in runs) / 1024.0,
                "runs": len(runs),
            }
        lw = stats.get("lintwell")
        print(f"\n## Corpus {corpus} (runs: {max(s['runs'] for s in stats.values())})")
        # On a shared, noisy machine the ratio of each round (the tools run
        # back to back) is steadier than the ratio of the medians.
        mine = rows.get((corpus, "lintwell"), [])
        print("| tool | median s | min-max s | user s | sys s | peak RSS MiB | Lintwell time / tool | "
              "per-round time ratio, median | per-round CPU ratio, median | Lintwell RSS / tool |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for tool, s in stats.items():
            time_ratio = f"{lw['wall'] / s['wall']:.2f}" if lw else "-"
            rss_ratio = f"{lw['rss'] / s['rss']:.2f}" if lw else "-"
            theirs = rows[(corpus, tool)]
            pairs = list(zip(mine, theirs))
            round_ratio = f"{statistics.median(m[0] / t[0] for m, t in pairs if t[0] > 0):.2f}" if pairs else "-"
            cpu_ratio = (f"{statistics.median((m[1] + m[2]) / (t[1] + t[2]) for m, t in pairs if t[1] + t[2] > 0):.2f}"
                         if pairs else "-")
            print(f"| {tool} | {s['wall']:.3f} | {s['min']:.3f}-{s['max']:.3f} | {s['user']:.2f} | {s['sys']:.2f} | "
                  f"{s['rss']:.1f} | {time_ratio} | {round_ratio} | {cpu_ratio} | {rss_ratio} |")


def main(argv):
    if len(argv) >= 3 and argv[1] == "truth":
        truth(argv[2], argv[3])
        return 0
    if len(argv) >= 5 and argv[1] == "check":
        return check(argv[2], argv[3], argv[4])
    if len(argv) >= 3 and argv[1] == "table":
        table(argv[2])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
