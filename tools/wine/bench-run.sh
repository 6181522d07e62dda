#!/usr/bin/env bash
# The whole-run benchmark of tools/bench.sh: the sample installation in a fresh prefix, cleaned by
# the counting run (build/win64/run_cost_win.exe): its file-system calls, and its time split into
# started programs, asked-for pauses and its own; with the backup and without it. Prints the figures.
set -uo pipefail
KDC_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$KDC_ROOT/tools/wine/common.sh"
source "$KDC_ROOT/tests/e2e/sample-install.sh"
OUT=$KDC_ROOT/build/bench/run
rm -rf "$OUT"; mkdir -p "$OUT"
PREFIX=""
finish() { [ -n "$PREFIX" ] && kdc_wine_drop_prefix "$PREFIX"; }
trap finish EXIT

# Once as a real run makes it, keeping a backup, and once with /nobackup, each on a fresh sample.
for option in "" /nobackup; do
  echo "-- ${option:-with the backup}"
  PREFIX=$(kdc_wine_new_prefix); export WINEPREFIX=$PREFIX; "$WINESERVER" -p >/dev/null 2>&1
  kdc_sample_install "$OUT" KF110 >/dev/null 2>&1
  timeout 900 "$WINE" "$(winepath_w "$KDC_ROOT/build/win64/run_cost_win.exe")" $option 2>/dev/null | tr -d '\r'
  kdc_wine_drop_prefix "$PREFIX"; PREFIX=""
done

