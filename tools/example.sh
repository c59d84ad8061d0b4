#!/usr/bin/env bash
# Builds rscan (Release) and runs it on an example request, printing the
# request and the reply.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/install-deps.sh > /dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build --target rscan > /dev/null

request='{"excluded":[[5,7]],"source":"use std::fmt;\nfn main() {\n    fmt::foo();\n}\nstruct Hidden {\n    inner: Vec<u8>,\n}\n"}'
echo "request: $request"
printf 'reply:   '
printf '%s\n' "$request" | build/rscan
