#!/usr/bin/env bash
# Takes the README's screenshots of the dialog at 200 %, during a run and at its end: a fresh Wine
# prefix with "LogPixels" 192 and the sample installation of the maker's software, its own Xvfb,
# the 64-bit program, Proceed pressed from another process, the screen taken while the first
# uninstaller works and again when the run is over.
# Usage: tools/screenshot-hidpi.sh [folder]   (after `make win64`; writes dialog-running-200-percent.png
# and dialog-finished-200-percent.png). `make screenshots` builds the programs and runs it on docs/.
set -eu
shot_root=$(cd "$(dirname "$0")/.." && pwd)
shot_dir=${1:-$shot_root/docs}
mkdir -p "$shot_dir"
if [ -z "${DISPLAY:-}" ] || [ "${KDC_SHOT_INNER:-}" != 1 ]; then
  KDC_SHOT_INNER=1 exec "$shot_root/tests/e2e/with-display.sh" "$0" "$shot_dir"
fi
shot_program=$shot_root/build/win64/QVRFileCleanerX64.exe
shot_driver=$shot_root/build/win64/e2e_driver.exe
source "$shot_root/tools/wine/common.sh"
source "$shot_root/tests/e2e/sample-install.sh"  # its functions set names of their own: ours begin with shot_
shot_prefix=$(kdc_wine_new_prefix)
shot_work=$(mktemp -d)
trap 'kdc_wine_drop_prefix "$shot_prefix"; rm -rf "$shot_work"' EXIT
export WINEPREFIX=$shot_prefix
"$WINESERVER" -p >/dev/null 2>&1
"$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1
kdc_sample_install "$shot_work" KF110 QD2010 >/dev/null || true  # written for scripts without -e
"$WINE" "$shot_program" >/dev/null 2>&1 &
"$WINE" "$shot_driver" proceed "$(winepath_w "$shot_work/pane.bin")" >/dev/null 2>&1 &
shot_proceeding=$!
"$WINE" "$shot_driver" stage "Uninstalling" >/dev/null 2>&1
sleep 1
import -window root -trim "$shot_dir/dialog-running-200-percent.png"
wait "$shot_proceeding" || true
sleep 2
import -window root -trim "$shot_dir/dialog-finished-200-percent.png"
"$WINE" "$shot_driver" close >/dev/null 2>&1 || true
echo "$shot_dir/dialog-running-200-percent.png $shot_dir/dialog-finished-200-percent.png"
