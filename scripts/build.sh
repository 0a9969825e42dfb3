#!/usr/bin/env bash
# Builds the web interface into dist/ and the program into build/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
(cd ui && npm run build --silent)
jobs="$(nproc)"
# Line tables only (-g1): backtraces keep file and line, and the build takes a quarter less time.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINE_BUILD_TESTS=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "$@" >/dev/null
# Progress lines stay off the log; warnings and errors still show.
ninja -C build -j "$jobs" --quiet
