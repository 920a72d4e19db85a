#!/usr/bin/env python3
"""make-tree.py - deterministic trees of files for the scenario tests and the
benchmarks, with their ground truth. Python 3 standard library only; the same
arguments give the same names, bytes and hard links.

  make-tree.py corpus OUT --files N [--seed S] [--truth T]
      a mixed tree: small, medium and dot-less files, copies in other folders,
      extra hard-link names, empty files, a cluster of one size whose files
      share their first 4 KiB, files that share their first 256 KiB and
      differ at the end, names with blanks and non-ASCII letters, hidden names
  make-tree.py cluster OUT --files N [--size BYTES] [--copies K] [--vary tail|end] [--seed S] [--truth T]
      N files of one size that share their first 4 KiB and differ later (a
      random tail after 4 KiB, or only in their last 4 bytes), and K more
      files that are true copies of some of them
  make-tree.py same OUT --files N [--size BYTES] [--seed S] [--truth T]
      N files with one and the same content (one group of N), 500 a folder

Ground truth (T, default OUT.truth.json, beside the tree): every non-empty
regular file grouped by size and SHA-256 of what was written; groups of two
or more paths (relative to OUT), and a summary read back from the tree:
files, empty_files, bytes, files_with_extra_hardlink_names.
"""

import argparse
import hashlib
import json
import os
import random
import sys

KiB = 1024

NAMES = [
    "f{n:05d}.dat", "file {n} copy.txt", "résumé {n}.doc", "Кириллица {n}.log", "日本語 {n}.bin",
    "README{n}", "Makefile-{n}", "  blanks  {n} ", "IMG_{n}.JPG", ".hidden{n}", "q'uote [{n}] (x).txt",
]


class Tree:
    def __init__(self, out, rng):
        self.out = out
        self.rng = rng
        self.serial = 0
        self.folders = [""]

    def make_folders(self, count, depth=3):
        for i in range(count):
            parent = self.rng.choice([f for f in self.folders if f.count(os.sep) < depth - 1])
            name = self.rng.choice(["dir {i}", "d{i}", "Ordner {i}", ".cache{i}", "sub_{i}"]).format(i=i)
            self.folders.append(os.path.join(parent, name) if parent else name)
        for f in self.folders:
            os.makedirs(os.path.join(self.out, f), exist_ok=True)

    def new_path(self, folder=None):
        self.serial += 1
        name = self.rng.choice(NAMES).format(n=self.serial)
        return os.path.join(folder if folder is not None else self.rng.choice(self.folders), name)

    def write(self, data, folder=None):
        rel = self.new_path(folder)
        with open(os.path.join(self.out, rel), "wb") as f:
            f.write(data)
        return rel

    def link(self, rel):
        new = self.new_path()
        os.link(os.path.join(self.out, rel), os.path.join(self.out, new))
        return new


def corpus(tree, files):
    rng = tree.rng
    tree.make_folders(max(3, files // 25))
    written = []
    budget = files
    # Near twins: one size, equal first 4 KiB, different later bytes (some
    # true copies among them), and files equal in their first 256 KiB.
    head = rng.randbytes(4 * KiB)
    for i in range(max(4, files // 20)):
        written.append(tree.write(head + rng.randbytes(60 * KiB)))
    written.append(tree.write(open(os.path.join(tree.out, written[-1]), "rb").read()))
    prefix = rng.randbytes(256 * KiB)
    for i in range(3):
        written.append(tree.write(prefix + rng.randbytes(5)))
    budget -= len(written)
    while budget > 0:
        kind = rng.random()
        if kind < 0.05:
            tree.write(b"")                      # empty: never a duplicate
            budget -= 1
            continue
        size = rng.randint(1, 16 * KiB) if kind < 0.85 else rng.randint(16 * KiB, 600 * KiB)
        data = rng.randbytes(size)
        first = tree.write(data)
        budget -= 1
        copies = rng.choice([0, 0, 0, 1, 1, 2])
        for _ in range(min(copies, budget)):
            tree.write(data)
            budget -= 1
        if budget > 0 and rng.random() < 0.04:
            tree.link(first)                     # an extra hard-link name
            budget -= 1


def cluster(tree, files, size, copies, vary):
    rng = tree.rng
    tree.make_folders(max(1, files // 500), depth=2)
    head = rng.randbytes(size - 4 if vary == "end" else min(4 * KiB, size))
    members = [tree.write(head + rng.randbytes(size - len(head))) for _ in range(files)]
    for rel in rng.sample(members, min(copies, files)):
        with open(os.path.join(tree.out, rel), "rb") as f:
            tree.write(f.read())


def same(tree, files, size):
    tree.make_folders(max(1, files // 500), depth=2)
    data = tree.rng.randbytes(size)
    for _ in range(files):
        tree.write(data)


def truth(out):
    groups = {}
    summary = {"files": 0, "empty_files": 0, "bytes": 0, "files_with_extra_hardlink_names": 0}
    for folder, dirs, names in os.walk(out):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            st = os.lstat(path)
            summary["files"] += 1
            summary["bytes"] += st.st_size
            if st.st_nlink > 1:
                summary["files_with_extra_hardlink_names"] += 1
            if st.st_size == 0:
                summary["empty_files"] += 1
                continue
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            groups.setdefault((st.st_size, digest), []).append(os.path.relpath(path, out))
    found = [{"size": size, "sha256": digest, "paths": sorted(paths)}
             for (size, digest), paths in groups.items() if len(paths) > 1]
    found.sort(key=lambda g: g["paths"][0])
    return {"format": "dupe-corpus-truth/1", "generator": "make-tree.py", "summary": summary, "groups": found}


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["corpus", "cluster", "same"])
    ap.add_argument("out")
    ap.add_argument("--files", type=int, required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--size", type=int, default=8 * KiB)
    ap.add_argument("--copies", type=int, default=5)
    ap.add_argument("--vary", choices=["tail", "end"], default="tail")
    ap.add_argument("--truth")
    a = ap.parse_args(argv[1:])
    if os.path.exists(a.out):
        print(f"make-tree.py: {a.out} exists", file=sys.stderr)
        return 2
    os.makedirs(a.out)
    tree = Tree(a.out, random.Random(a.seed))
    if a.mode == "corpus":
        corpus(tree, a.files)
    elif a.mode == "same":
        same(tree, a.files, max(a.size, 1))
    else:
        cluster(tree, a.files, max(a.size, 4 * KiB + 1), a.copies, a.vary)
    with open(a.truth or a.out.rstrip("/") + ".truth.json", "w", encoding="utf-8") as f:
        json.dump(truth(a.out), f, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
