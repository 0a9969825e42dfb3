#!/usr/bin/env bash
# Installs what is missing, builds Tessaline and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
# Each phase's line ends with the minutes and seconds it took.
phase_start=$SECONDS
phase_done() {
  local took=$((SECONDS - phase_start))
  echo "   ($((took / 60)) min $((took % 60)) s)"
  phase_start=$SECONDS
}
echo "== set-up and build"
scripts/install-deps.sh --test
scripts/build.sh
phase_done
echo "== page logic (vitest)"
# Each file's line goes to a log; the summary is printed, and on a failure the whole log.
vitest_log="build/vitest.log"
if (cd ui && NO_COLOR=1 npm test --silent) >"$vitest_log" 2>&1; then
  grep -E '^ *(Test Files|Tests) ' "$vitest_log"
  phase_done
else
  cat "$vitest_log"
  exit 1
fi
echo "== back end (ctest)"
# The window tests need a display: run the suite inside a private X server.
# Each test's progress goes to a log; the summary is printed, and on a failure the failures' output.
ctest_log="build/ctest.log"
# On a small machine twice as many tests as cores: most SSH tests wait on handshakes and time limits
# rather than compute (two cores: 5 min instead of 6 and a half).
ctest_jobs=$(($(nproc) < 4 ? 2 * $(nproc) : $(nproc)))
if xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir build --output-on-failure -j "$ctest_jobs" --timeout 900 \
  >"$ctest_log" 2>&1; then
  grep -E 'tests passed|Total Test time' "$ctest_log"
  phase_done
else
  grep -vE '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed)' "$ctest_log" | tail -n 300
  exit 1
fi
echo "== JSON reader and command envelope fuzzing (bounded)"
scripts/run-fuzz.sh
phase_done
echo "== page in a browser (node --test)"
# Two files at a time even on two cores: most of a browser test's time is spent waiting for the
# page, the bridge or the sshd, not computing.
ui_jobs=$(($(nproc) > 3 ? $(nproc) - 1 : 2))
# A dot a test on the console and the failures at the end; the whole report goes to a log.
ui_log="build/ui-tests.log"
ui_status=0
TESSALINE_BRIDGE="$here/build/tessaline-bridge" node --test --test-concurrency="$ui_jobs" \
  --test-reporter=dot --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$ui_log" tests/ui/ || ui_status=$?
grep -E '^# (tests|pass|fail|cancelled|skipped) ' "$ui_log" | tr '\n' ' ' || true
echo
phase_done
exit "$ui_status"
