#!/usr/bin/env bash
# Installs what is missing, builds Tessaline and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
scripts/install-deps.sh --test
scripts/build.sh
echo "== page logic (vitest)"
(cd ui && npm test --silent)
echo "== back end (ctest)"
# The window tests need a display: run the suite inside a private X server.
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 900
echo "== JSON reader and command envelope fuzzing (bounded)"
scripts/run-fuzz.sh
echo "== page in a browser (node --test)"
TESSALINE_BRIDGE="$here/build/tessaline-bridge" node --test tests/ui/
