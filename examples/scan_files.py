#!/usr/bin/env python3
"""Scans the Rust files named on the command line with the rscan module and
prints what each defines, imports and mentions:

    python3 scan_files.py src/lib.rs src/main.rs

The rscan module must be importable: installed under /usr or /usr/local it
is; under another prefix P, set PYTHONPATH=P/RSCAN_PYTHON_INSTALL_DIR (or
the build tree's python/ directory).
Ends with status 1 when a file cannot be read or is not accepted."""
import sys

import rscan

status = 0
print("librscan", rscan.version())
for path in sys.argv[1:]:
    try:
        with open(path, "rb") as f:
            reply = rscan.scan(f.read())
    except (OSError, rscan.ScanError) as e:
        print("%s: %s" % (path, e), file=sys.stderr)
        status = 1
        continue
    print(path + ":")
    for name in reply["definitions"]:
        print("  defines", name)
    for local, full in reply["imports"]:
        print("  imports %s as %s" % (full, local))
    for line, text in reply["paths"]:
        print("  line %d: %s" % (line, text))
sys.exit(status)
