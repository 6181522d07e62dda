#!/usr/bin/env bash
# /detect's own time on the sample installation under Wine: the 64-bit program started with
# /detect and with /? (which starts, prints its usage and ends), five times each; the difference of
# the medians is what the detection itself costs, without Wine's start of a program.
set -uo pipefail
KDC_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$KDC_ROOT/tools/wine/common.sh"
source "$KDC_ROOT/tests/e2e/sample-install.sh"
OUT=$KDC_ROOT/build/bench/detect
rm -rf "$OUT"; mkdir -p "$OUT"
PREFIX=""
finish() { [ -n "$PREFIX" ] && kdc_wine_drop_prefix "$PREFIX"; }
trap finish EXIT

PREFIX=$(kdc_wine_new_prefix); export WINEPREFIX=$PREFIX; "$WINESERVER" -p >/dev/null 2>&1
kdc_sample_install "$OUT" KF110 >/dev/null 2>&1
PROGRAM=$(winepath_w "$KDC_ROOT/build/win64/QVRFileCleanerX64.exe")
median_ms() {
  local i start times=()
  for i in 1 2 3 4 5; do
    start=$(date +%s%N)
    timeout 300 /usr/lib/wine/wine64 "$PROGRAM" "$@" >"$OUT/last.out" 2>/dev/null
    times+=($((($(date +%s%N) - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}
HELP_MS=$(median_ms '/?')
DETECT_MS=$(median_ms /detect)
echo "/detect: $(tr -d '\r' <"$OUT/last.out")"
echo "Median of 5: /detect ${DETECT_MS} ms, /? ${HELP_MS} ms; /detect's own time: $((DETECT_MS - HELP_MS)) ms"
