#!/usr/bin/env bash
# Builds the web interface into dist/ and the program into build/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
(cd ui && npm run build --silent)
jobs="$(nproc)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINE_BUILD_TESTS=ON "$@" >/dev/null
# Progress lines stay off the log; warnings and errors still show.
ninja -C build -j "$jobs" --quiet
