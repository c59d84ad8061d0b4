#!/usr/bin/env python3
"""Runs an instrumented rscan over every Rust file under a directory, so that
it writes the profile a profile-guided build is optimised by.

Usage: pgo-train.py RSCAN DIR

Each file becomes one request, all of them streamed through one process as
a peer would send them. rscan ends at a source it cannot parse; the run then
goes on in a new process from the request after it, so one bad file does not
cut the training short. Files that are not UTF-8 are left out.
"""
import json
import pathlib
import subprocess
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    rscan, root = sys.argv[1], pathlib.Path(sys.argv[2])
    requests = []
    for path in sorted(root.rglob("*.rs")):
        try:
            source = path.read_bytes().decode("utf-8")
        except UnicodeDecodeError:
            continue
        requests.append(json.dumps({"source": source, "excluded": []}).encode() + b"\n")
    if not requests:
        sys.exit(f"pgo-train: no Rust files under {root}")

    at = 0
    failed = 0
    while at < len(requests):
        done = subprocess.run([rscan], input=b"".join(requests[at:]), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
        answered = done.stdout.count(b"\n")
        if done.returncode == 0:
            break
        # The request after the last reply is the one it stopped at.
        failed += 1
        at += answered + 1
    size = sum(len(r) for r in requests)
    print(f"pgo-train: {len(requests)} files, {size / 1e6:.1f} MB of requests, {failed} stopped rscan")


if __name__ == "__main__":
    main()
