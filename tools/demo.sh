#!/usr/bin/env bash
# The cleaner's main job: the real program under Wine and Xvfb on a fresh prefix holding a sample
# installation of the maker's software, driven like a user. Where Wine or Xvfb cannot run, the
# same run on the simulated machine stands in.
#   demo.sh         runs it
#   demo.sh --how   prints "wine" or "sim": which run this machine gets (the build needs to know)
set -uo pipefail
cd "$(dirname "$0")/.."
wine_ready() {
  [ -x /usr/lib/wine/wine64 ] && command -v Xvfb >/dev/null && command -v wixl >/dev/null
}
if [ "${1:-}" = --how ]; then
  if wine_ready; then echo wine; else echo sim; fi
  exit 0
fi
if wine_ready && [ -f build/win64/QVRFileCleanerX64.exe ]; then
  exec timeout 1800 tests/e2e/scenario.sh demo
fi
echo "NOTE: Wine, Xvfb or wixl is missing: showing the run on a simulated 64-bit machine instead."
build/native/sim_demo | tr -d '\r'
