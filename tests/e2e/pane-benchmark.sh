#!/usr/bin/env bash
# Pane-update benchmark under Wine and Xvfb: status lines through the channel into the real dialog
# against setting the final text once. Usage: pane-benchmark.sh [lines, default 50000] [lines for the whole-text comparison]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$ROOT/build/win64/pane_benchmark.exe" ] || { echo "build it first: make win64" >&2; exit 2; }
exec timeout 1200 "$ROOT/tests/e2e/with-display.sh" "$ROOT/tools/wine/run-in-prefix.sh" \
  "$ROOT/build/win64/pane_benchmark.exe" "${1:-50000}" ${2:-}
