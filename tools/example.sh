#!/usr/bin/env bash
# Builds the filter rscan and rscan-tree (Release, in build/) and runs the
# filter on an example request, printing the request and the reply, then
# rscan-tree on examples/sample.rs: the commands of the README's first screen
# then run from build/ (tools/check-readme.sh --first-screen build).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/install-deps.sh > /dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build --target rscan rscan-tree > /dev/null

request='{"excluded":[[5,7]],"source":"use std::fmt;\nfn main() {\n    fmt::foo();\n}\nstruct Hidden {\n    inner: Vec<u8>,\n}\n"}'
echo "request: $request"
printf 'reply:   '
printf '%s\n' "$request" | build/rscan
echo '$ build/rscan-tree --imports examples/sample.rs'
build/rscan-tree --imports examples/sample.rs
echo "The README's commands run as written with the build on PATH: export PATH=\"$PWD/build:\$PATH\""
