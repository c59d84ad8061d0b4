#!/usr/bin/env bash
# Checks that the Python module installs with pip where Python users work:
# in a fresh virtualenv made by the python3 on PATH (or $1), with no network
# and no build isolation (the virtualenv has pip and setuptools, not wheel),
# `pip install --no-build-isolation .` builds the module (python/rscan_build.py)
# and the virtualenv's interpreter imports it from its own site-packages and
# scans with it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
python=${1:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-pip: $*" >&2; exit 1; }

"$python" -m venv "$work/venv" || fail "$python -m venv failed"
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 RSCAN_BUILD_JOBS=${RSCAN_BUILD_JOBS:-4} \
  "$work/venv/bin/python" -m pip install --quiet --no-build-isolation . > "$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; fail "pip install --no-build-isolation . failed"; }
reply=$(cd "$work" && "$work/venv/bin/python" -c "import rscan; print(rscan.scan('fn f() {}'))")
expected="{'definitions': ['f'], 'imports': [], 'paths': []}"
[ "$reply" = "$expected" ] || fail "the installed module answers $reply, not $expected"
where=$(cd "$work" && "$work/venv/bin/python" -c 'import rscan, sys; print(rscan.__file__.startswith(sys.prefix))')
[ "$where" = True ] || fail "the module was not imported from the virtualenv"
echo "check-pip: $("$python" --version) virtualenv: pip install --no-build-isolation . works offline; import rscan scans"
