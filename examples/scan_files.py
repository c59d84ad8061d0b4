#!/usr/bin/env python3
"""Scans the Rust files named on the command line with the rscan module and
prints what each defines, imports and mentions:

    python3 scan_files.py src/lib.rs src/main.rs

The rscan module must be importable: installed under /usr or /usr/local it
is; under another prefix P, set PYTHONPATH=P/RSCAN_PYTHON_INSTALL_DIR (or
the build tree's python/ directory).
Ends with status 1 when a file cannot be read or is not accepted. A reader
that stops early (`| head`) ends it quietly, with status 1."""
import os
import sys

import rscan


def main():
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
    return status


if __name__ == "__main__":
    try:
        code = main()
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader went away: what is still buffered goes nowhere, so
        # that the interpreter's last flush does not fail again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        code = 1
    sys.exit(code)
