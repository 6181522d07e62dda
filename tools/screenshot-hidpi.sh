#!/usr/bin/env bash
# Takes the README's screenshot of the dialog at 200 %: a fresh Wine prefix with "LogPixels" 192,
# its own Xvfb, the 64-bit program with /preview (it changes nothing), Proceed pressed from another
# process, then the screen. Usage: tools/screenshot-hidpi.sh [out.png]   (after `make win64`)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs/dialog-200-percent.png}
if [ -z "${DISPLAY:-}" ] || [ "${KDC_SHOT_INNER:-}" != 1 ]; then
  KDC_SHOT_INNER=1 exec "$root/tests/e2e/with-display.sh" "$0" "$out"
fi
source "$root/tools/wine/common.sh"
prefix=$(kdc_wine_new_prefix)
trap 'kdc_wine_drop_prefix "$prefix"' EXIT
export WINEPREFIX=$prefix
"$WINESERVER" -p >/dev/null 2>&1
"$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1
"$WINE" "$root/build/win64/QVRFileCleanerX64.exe" /preview >/dev/null 2>&1 &
pane=$(mktemp)
"$WINE" "$root/build/win64/e2e_driver.exe" proceed "Z:$(echo "$pane" | tr / '\\')" >/dev/null 2>&1 || true
sleep 2
import -window root -trim "$out"
rm -f "$pane"
echo "$out"
