#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the interface and the native code, then
# runs the C++ tests (sanitizers), the capture tests under the thread sanitizer, the interface's
# unit tests and the browser end-to-end tests. Every runner's own summary is printed last.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh || exit 1

# Let compiler caching serve any clone of the project, wherever it is checked out.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

echo "== building the interface"
npm run --silent build >/tmp/mirevo-ui-build.log 2>&1 || { cat /tmp/mirevo-ui-build.log; exit 1; }
grep -E 'dist/.*kB' /tmp/mirevo-ui-build.log || true

for preset in asan tsan; do
  echo "== building native code ($preset)"
  cmake --preset "$preset" >/dev/null || exit 1
  cmake --build --preset "$preset" -j "$(nproc)" || exit 1
done

status=0
run() {
  echo "== $1"
  shift
  "$@" || status=1
}
run "native tests (address and undefined-behaviour sanitizers)" ctest --preset asan -j "$(nproc)"
run "capture tests (thread sanitizer)" ctest --preset tsan -j "$(nproc)"
run "interface unit tests" npx vitest run
if compgen -G "tests/e2e/*.spec.ts" >/dev/null; then
  run "browser end-to-end tests" npx playwright test
fi
exit $status
