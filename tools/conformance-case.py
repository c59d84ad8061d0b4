#!/usr/bin/env python3
"""Prints the source, the excluded ranges and the expected reply of one
conformance case, found by set name and a substring of its file name.

usage: conformance-case.py SET NAME-SUBSTRING [--dir DIR]"""
import argparse, gzip, json, os

ap = argparse.ArgumentParser()
ap.add_argument("set")
ap.add_argument("name")
ap.add_argument("--dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "conformance"))
a = ap.parse_args()

def lines(kind):
    with gzip.open(os.path.join(a.dir, "%s.%s.gz" % (a.set, kind)), "rb") as f:
        return f.read().split(b"\n")

names = lines("names.txt")
for i, n in enumerate(names):
    if a.name in n.decode():
        req = json.loads(lines("requests.jsonl")[i])
        print("==", n.decode(), "excluded:", req["excluded"])
        print(req["source"])
        print("== expected:", lines("expected.jsonl")[i].decode()[:2000])
        break
