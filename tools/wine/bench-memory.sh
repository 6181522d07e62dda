#!/usr/bin/env bash
# The peak-memory benchmark of tools/bench.sh: the 64-bit program's quiet run on the sample
# installation as it is, then with the current user's own maker key grown to 4 000 small values
# beside one of 1 MB, then to 100 000 beside it, each in a fresh prefix. The figure is the peak
# resident set of the run's process (/usr/bin/time -f %M: the program runs in that Linux process).
set -uo pipefail
KDC_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$KDC_ROOT/tools/wine/common.sh"
source "$KDC_ROOT/tests/e2e/sample-install.sh"
OUT=$KDC_ROOT/build/bench/memory
rm -rf "$OUT"; mkdir -p "$OUT"
PREFIX=""
finish() { [ -n "$PREFIX" ] && kdc_wine_drop_prefix "$PREFIX"; }
trap finish EXIT

base=""
for values in 0 4000 100000; do
  PREFIX=$(kdc_wine_new_prefix); export WINEPREFIX=$PREFIX; "$WINESERVER" -p >/dev/null 2>&1
  kdc_sample_install "$OUT" KF110 >/dev/null 2>&1
  [ "$values" -gt 0 ] && kdc_grow_user_key "$OUT" "$values"
  start=$(date +%s)
  /usr/bin/time -f %M -o "$OUT/peak-$values.txt" /usr/lib/wine/wine64 \
    "$(winepath_w "$KDC_ROOT/build/win64/QVRFileCleanerX64.exe")" /quiet >"$OUT/run-$values.out" 2>/dev/null
  rc=$?
  seconds=$(( $(date +%s) - start ))
  peak=$(tail -1 "$OUT/peak-$values.txt")
  deleted=$(tr -d '\r' <"$OUT/run-$values.out" | grep -ci "^Deleting registry key: .*Pagevault$")
  if [ "$values" -eq 0 ]; then
    base=$peak
    printf 'sample run:                                 peak %6d KB, %4d s, exit code %d\n' "$peak" "$seconds" "$rc"
  else
    printf 'user key of %6d values and one of 1 MB:   peak %6d KB (%s x the sample run), %4d s, exit code %d, key deleted: %s\n' \
      "$values" "$peak" "$(awk -v a="$peak" -v b="$base" 'BEGIN { printf "%.2f", a / b }')" "$seconds" "$rc" "$deleted"
  fi
  kdc_wine_drop_prefix "$PREFIX"; PREFIX=""
done
