#!/usr/bin/env python3
"""Makes the benchmarks' input from the crate sources Debian installs under
/usr/share/cargo/registry (tools/get-crates.sh installs them first):

  OUT/tree/             a copy of every .rs file rscan-tree would scan under
                        the registry (hidden directories and target/ left
                        out), kept when it is already there and the same
  OUT/crates.jsonl      one request {"excluded":[],"source":...} per file
                        of the tree the filter accepts, in sorted path order
  OUT/crates-excl.jsonl the same sources with 0 to 3 excluded line ranges
                        each, fixed by the file's name
  OUT/crates3k.jsonl    the first 3,000 requests of crates.jsonl
  OUT/crates.names.txt  the file (under OUT/tree) of each request
  OUT/rust-src/         with --rust-src DIR, a copy of the .rs files of DIR
                        (the Rust standard library's sources of Debian's
                        rust-src), for a larger tree: with OUT/tree, about
                        47,900 files and 309 MB; no stream is made of it

The files the filter does not accept are found by BUILD/rscan-tree and left
out, so that a stream runs to its end. Everything is made in sorted order
and from the files' bytes alone: the same packages give the same output.

usage: bench/make_streams.py [--registry DIR] [--out DIR] [--build DIR]
                             [--rust-src DIR]"""
import argparse, hashlib, json, os, shutil, subprocess, sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
ap = argparse.ArgumentParser()
ap.add_argument("--registry", default="/usr/share/cargo/registry")
ap.add_argument("--out", default=os.path.join(root, "build", "bench-data"))
ap.add_argument("--build", default=os.path.join(root, "build"))
ap.add_argument("--rust-src", metavar="DIR", help="also copy the .rs files of DIR to OUT/rust-src")
a = ap.parse_args()
a.build, a.out = os.path.abspath(a.build), os.path.abspath(a.out)


def sources(top):
    """The .rs files under `top` the walk of rscan-tree takes, relative to
    it, as bytes, sorted; links are not followed (the registry holds none
    that matter, and a copy must not leave it)."""
    found = []
    for directory, subdirectories, files in os.walk(os.fsencode(top)):
        subdirectories[:] = [d for d in subdirectories if not d.startswith(b".") and d != b"target"]
        for name in files:
            path = os.path.join(directory, name)
            if name.endswith(b".rs") and os.path.isfile(path) and not os.path.islink(path):
                found.append(os.path.relpath(path, os.fsencode(top)))
    return sorted(found)


def copy_tree(files, tree, top=None):
    """Copies the files of `top` (default the registry) into `tree`, each
    unless the same is there already; removes .rs files `top` no longer
    has."""
    top = top or a.registry
    os.makedirs(tree, exist_ok=True)
    wanted = set(files)
    for old in sources(tree):
        if old not in wanted:
            os.unlink(os.path.join(os.fsencode(tree), old))
    for name in files:
        source = os.path.join(os.fsencode(top), name)
        target = os.path.join(os.fsencode(tree), name)
        if os.path.exists(target) and os.path.getsize(target) == os.path.getsize(source):
            with open(source, "rb") as s, open(target, "rb") as t:
                if s.read() == t.read():
                    continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)


def accepted(tree):
    """The files of `tree` rscan-tree scans without an error."""
    p = subprocess.run([os.path.join(a.build, "rscan-tree"), "-j", "4", "--definitions", "."], cwd=tree,
                       capture_output=True)
    if p.returncode not in (0, 1):
        sys.exit("make_streams: rscan-tree failed: " + p.stderr.decode(errors="replace")[-300:])
    good = set()
    for line in p.stdout.splitlines():
        record = json.loads(line)
        if "error" not in record:
            name = record["file"]
            good.add(os.fsencode(name[2:] if name.startswith("./") else name))
    return good


def ranges(name, lines):
    """0 to 3 excluded ranges for the file `name` of `lines` lines, the same
    on every machine: drawn from the name's hash."""
    digest = hashlib.sha256(name).digest()
    count = digest[0] % 4
    picked = []
    for i in range(count):
        first = 1 + int.from_bytes(digest[1 + 4 * i:3 + 4 * i], "big") % max(lines, 1)
        length = digest[3 + 4 * i] % 40
        picked.append([first, min(first + length, max(lines, 1))])
    return sorted(picked)


def request(text, excluded):
    return json.dumps({"excluded": excluded, "source": text}, ensure_ascii=False, separators=(",", ":")) + "\n"


files = sources(a.registry)
if not files:
    sys.exit("make_streams: no .rs file under %s: run tools/get-crates.sh" % a.registry)
tree = os.path.join(a.out, "tree")
copy_tree(files, tree)
good = accepted(tree)
kept = [f for f in files if f in good]
total = 0
with open(os.path.join(a.out, "crates.jsonl"), "w", encoding="utf-8") as plain, \
        open(os.path.join(a.out, "crates-excl.jsonl"), "w", encoding="utf-8") as excl, \
        open(os.path.join(a.out, "crates3k.jsonl"), "w", encoding="utf-8") as first, \
        open(os.path.join(a.out, "crates.names.txt"), "wb") as names:
    for i, name in enumerate(kept):
        with open(os.path.join(os.fsencode(tree), name), "rb") as f:
            data = f.read()
        total += len(data)
        text = data.decode("utf-8")
        line = request(text, [])
        plain.write(line)
        if i < 3000:
            first.write(line)
        excl.write(request(text, ranges(name, text.count("\n") + 1)))
        names.write(name + b"\n")
print("make_streams: %d .rs files under %s copied to %s; %d accepted by the filter (%.1f MB) in %s"
      % (len(files), a.registry, tree, len(kept), total / 1e6, os.path.join(a.out, "crates.jsonl")))
if a.rust_src:
    extra = sources(a.rust_src)
    if not extra:
        sys.exit("make_streams: no .rs file under %s" % a.rust_src)
    copy_tree(extra, os.path.join(a.out, "rust-src"), a.rust_src)
    size = sum(os.path.getsize(os.path.join(os.fsencode(a.rust_src), f)) for f in extra)
    print("make_streams: %d .rs files (%.1f MB) under %s copied to %s"
          % (len(extra), size / 1e6, a.rust_src, os.path.join(a.out, "rust-src")))
