"""Prints the directory, relative to PREFIX, where this Python finds modules
installed under PREFIX.

Usage: python3 python_dir.py PREFIX
       python3 python_dir.py --searched DIR

With --searched, exits 0 when this Python finds modules in DIR as it starts
(DIR is on its module path), 1 when it does not.

For its own prefix that is the directory its distribution installs packaged
modules in (Debian's dist-packages under /usr), for PREFIX/local the one it
keeps for locally installed modules (Debian's /usr/local), and for any other
prefix the site directory Python's own scheme names under it (then on the
module path only through PYTHONPATH). The platform directory is named, which
is where compiled extension modules go too.
"""
import os
import sys
import sysconfig


def searched(directory):
    # sys.path[0] is this script's own directory, not a place the
    # interpreter searches for everyone.
    want = os.path.realpath(directory)
    return any(os.path.realpath(p) == want for p in sys.path[1:] if p)


def main():
    if sys.argv[1] == "--searched":
        sys.exit(0 if searched(sys.argv[2]) else 1)
    prefix = os.path.normpath(sys.argv[1])
    schemes = sysconfig.get_scheme_names()
    base = os.path.normpath(sys.base_prefix)
    if prefix == base and "deb_system" in schemes:
        path = sysconfig.get_path("platlib", "deb_system")
    elif prefix == os.path.join(base, "local") and "posix_local" in schemes:
        path = sysconfig.get_path("platlib", "posix_local")
    else:
        path = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    print(os.path.relpath(path, prefix))


if __name__ == "__main__":
    main()
