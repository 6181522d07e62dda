#!/usr/bin/env bash
# The cleaner's main job, end to end: a fresh Wine prefix with a sample installation of the maker's
# software, the real program under Xvfb driven like a user (Proceed, wait for Close, Save, Close).
#   scenario.sh demo   the whole sample; prints the status log, a before/after summary and the
#                      screenshot's path
#   scenario.sh test   a shorter sample, with assertions; exit status 0 when all hold
set -uo pipefail
# No check ends a pipe early (grep -q after a pipe): under pipefail the writer's SIGPIPE would fail it.
MODE=${1:-demo}
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../../tools/wine/common.sh"
source "$HERE/sample-install.sh"
OUT=$KDC_ROOT/build/e2e/$MODE
rm -rf "$OUT"; mkdir -p "$OUT"

for exe in QVRFileCleanerX64 e2e_driver e2e_service e2e_monitor e2e_devices; do
  [ -f "$KDC_ROOT/build/win64/$exe.exe" ] || { echo "missing build/win64/$exe.exe (make win64)" >&2; exit 2; }
done

PREFIX=""; XVFB_PID=""
finish() {
  [ -n "$PREFIX" ] && kdc_wine_drop_prefix "$PREFIX"
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
}
trap finish EXIT

# An own X server on a free display, so parallel runs do not meet.
exec 9>"$OUT/display"
Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 50); do [ -s "$OUT/display" ] && break; sleep 0.1; done
exec 9>&-
export DISPLAY=":$(head -1 "$OUT/display")"
[ "$DISPLAY" != ":" ] || { echo "Xvfb did not start" >&2; exit 2; }

PREFIX=$(kdc_wine_new_prefix)
export WINEPREFIX=$PREFIX
"$WINESERVER" -p >/dev/null 2>&1

if [ "$MODE" = demo ]; then MODELS=(KF110 QD2010); else MODELS=(KF110); fi
echo "== Sample installation in a fresh prefix (models ${MODELS[*]}) =="
kdc_sample_install "$OUT" "${MODELS[@]}"

snapshot before

# The user starts the 32-bit program, which hands off to the 64-bit one it carries. Only where no
# 32-bit program can start at all is the 64-bit program started directly.
LAUNCHER=1
if "$KDC_ROOT/tools/wine/with-i386.sh" --check; then
  PROGRAM=$KDC_ROOT/build/win32/QVRFileCleaner.exe
  [ -f "$PROGRAM" ] || { echo "missing build/win32/QVRFileCleaner.exe (make dist)" >&2; exit 2; }
else
  LAUNCHER=0
  PROGRAM=$KDC_ROOT/build/win64/QVRFileCleanerX64.exe
  echo "NOTE: no 32-bit program can start here: starting the 64-bit program directly."
fi
echo "== Running $(basename "$PROGRAM") under Xvfb ($DISPLAY) =="
"$WINE" "$PROGRAM" >/dev/null 2>&1 &
CLEANER_PID=$!
DRIVER=$KDC_ROOT/build/win64/e2e_driver.exe
# Which process shows the dialog: after a hand-off, the 64-bit program written into a folder of
# its own in the temporary folder.
TEMP_W=$(timeout 60 "$WINE" cmd.exe /c 'echo %TEMP%' 2>/dev/null | tr -d '\r')
OWNER=$(timeout 120 "$WINE" "$DRIVER" owner 2>>"$OUT/driver.err" | tr -d '\r')
echo "dialog shown by: $OWNER"
OWNER_DIR=""; OWNER_DIR_SEEN=no  # the folder of the dialog's program, as a Linux path
owner_folder=${OWNER% 64}; owner_folder=${owner_folder%\\*}
if [[ $owner_folder == [Cc]:\\* ]]; then
  OWNER_DIR="$PREFIX/drive_c/$(printf '%s' "${owner_folder:3}" | tr '\\' /)"
  [ -d "$OWNER_DIR" ] && OWNER_DIR_SEEN=yes
fi
started=$(date +%s)
timeout 900 "$WINE" "$DRIVER" proceed "$(winepath_w "$OUT/pane.bin")" >"$OUT/status-log.txt" 2>"$OUT/driver.err"
PROCEED_RC=$?
echo "run took $(( $(date +%s) - started )) s"
SHOT=$OUT/finished-dialog.png
import -display "$DISPLAY" -window root "$SHOT" 2>/dev/null
timeout 120 "$WINE" "$DRIVER" save "$(winepath_w "$OUT/Removerlog.txt")" 2>>"$OUT/driver.err"
SAVE_RC=$?
if [ "$MODE" = test ]; then  # again, a name without extension: the dialog adds ".txt"
  timeout 120 "$WINE" "$DRIVER" save "$(winepath_w "$OUT/Second")" 2>>"$OUT/driver.err"
  SECOND_RC=$?
fi
timeout 60 "$WINE" "$DRIVER" close 2>>"$OUT/driver.err"
CLOSE_RC=$?
for _ in $(seq 100); do kill -0 "$CLEANER_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$CLEANER_PID" 2>/dev/null && CLEANER_ENDED=1 || CLEANER_ENDED=0

snapshot after

echo "== Status log =="
tr -d '\r' <"$OUT/status-log.txt" | head -c 200000
echo
echo "== Before -> after =="
summarise() {  # summarise <list> <label>
  while read -r layer kind target; do
    local b=gone a=gone
    grep -qxF "$kind $target" "$OUT/before.state" && b=present
    grep -qxF "$kind $target" "$OUT/after.state" && a=present
    printf '  %-9s %-14s %-7s -> %-7s %s\n' "$2" "$layer" "$b" "$a" "${target#$PREFIX/}"
  done <"$OUT/$1"
}
summarise must-go should-go
summarise must-stay stays
count() { cut -d" " -f2- "$OUT/$1" | grep -cxF -f - "$OUT/$2"; }
echo "  should go: $(count must-go before.state) present before, $(count must-go after.state) left after"
echo "  stays:     $(count must-stay before.state) present before, $(count must-stay after.state) left after"
grep -q "^devices device" "$OUT/must-go" && grep -qF -f <(grep "^devices device" "$OUT/must-go" | cut -d" " -f2-) "$OUT/after.state" &&
  echo "  (the maker's device interfaces stay under Wine: its SetupDiSetClassInstallParamsW is a stub)"
echo "  services and process, before:"; grep -E '^(service|process)' "$OUT/before.state" | sed 's/^/    /'
echo "  services and process, after:";  grep -E '^(service|process)' "$OUT/after.state" | sed 's/^/    /'
echo "Screenshot of the finished dialog: $SHOT"
echo "Saved log: $OUT/Removerlog.txt"

[ "$MODE" = test ] || exit 0

# ---- assertions ----
FAILS=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; FAILS=$((FAILS + 1)); fi; }
missing=$(cat "$OUT/must-go" "$OUT/must-stay" | cut -d" " -f2- | grep -vxF -f "$OUT/before.state")
check "the sample installation is complete before the run" '[ -z "$missing" ] || { echo "$missing"; false; }'
if [ $LAUNCHER -eq 1 ]; then
  check "the dialog belongs to the 64-bit program the launcher wrote into a folder of its own in TEMP" \
    'folder=${OWNER#"$TEMP_W\\"}; [ "$folder" != "$OWNER" ] && [[ "$folder" == *"\\QVRFileCleanerX64.exe 64" ]] && [[ "${folder%\\*}" != *"\\"* ]]'
  # The launcher waits for the 64-bit program and then removes its copy and the folder.
  check "the 64-bit program's folder existed while it ran and is gone once it has ended" \
    '[ "$OWNER_DIR_SEEN" = yes ] && [ ! -e "$OWNER_DIR" ]'
fi
check "the driver pressed Proceed and saw Close" '[ $PROCEED_RC -eq 0 ]'
check "the log was saved through the save dialog" '[ $SAVE_RC -eq 0 ]'
check "Close ended the program" '[ $CLOSE_RC -eq 0 ] && [ $CLEANER_ENDED -eq 0 ]'
check "the saved file equals the pane byte for byte (UTF-16LE, no BOM)" 'cmp -s "$OUT/pane.bin" "$OUT/Removerlog.txt"'
check "a second save under a name without extension gives the same file with .txt" '[ "${SECOND_RC:-1}" -eq 0 ] && cmp -s "$OUT/pane.bin" "$OUT/Second.txt"'
check "the saved file has no byte-order mark" '[ "$(head -c 2 "$OUT/Removerlog.txt" | od -An -tx1 | tr -d " ")" != "fffe" ]'
check "every line ends in CR LF" '[ -z "$(iconv -f UTF-16LE -t UTF-8 "$OUT/Removerlog.txt" | grep -v $'"'"'\r$'"'"')" ]'
lines=(
  "Stopping the Tapwise 4.0 service..." "Enumerating driver instances..." "Getting Installed scanner list..."
  "Starting cleanup..." "Getting AppData file list..." "Getting ProgramData file list..." "Getting registry list..."
  "Getting Driver file list..." "Getting Driver Profile list..." "Getting Common file list..."
  "Getting Tapwise file list..." "Stopping the WIA service..." "Starting the WIA service...")
check "the stage lines arrive in order" 'tr -d "\r" <"$OUT/status-log.txt" | grep -nxF -f <(printf "%s\n" "${lines[@]}") | cut -d: -f2- | diff -q - <(printf "%s\n" "${lines[@]}") >/dev/null'
check "the closing line is the last line" 'tr -d "\r" <"$OUT/status-log.txt" | tail -1 | grep -E "^(No driver files to clean up\.|Driver File Cleaner completed successfully\.|Driver File completed with errors!)$" >/dev/null'
check "the monitor service was running before and is stopped" 'grep -qx "service TapwiseMonitor RUNNING" "$OUT/before.state" && grep -qx "service TapwiseMonitor STOPPED" "$OUT/after.state"'
check "the monitor process was ended" 'grep -qx "process TWMONEX.exe RUNNING" "$OUT/before.state" && ! grep -q "^process TWMONEX" "$OUT/after.state"'
check "the image-acquisition service runs again" 'grep -qx "service stisvc RUNNING" "$OUT/before.state" && grep -qx "service stisvc RUNNING" "$OUT/after.state"'
while read -r layer kind target; do
  if [ "$kind" = device ]; then
    # Wine's SetupDiSetClassInstallParamsW is a stub that fails, so the device stays under Wine;
    # what can be checked here is that the run found it and asked for its removal.
    check "removal asked: ${target}" 'tr -d "\r" <"$OUT/status-log.txt" | grep -ixF "Removing driver: $target" >/dev/null'
  else
    check "gone: $kind ${target#$PREFIX/}" '! grep -qxF "$kind $target" "$OUT/after.state"'
  fi
done <"$OUT/must-go"
while read -r layer kind target; do
  check "stays: $kind ${target#$PREFIX/}" 'grep -qxF "$kind $target" "$OUT/after.state"'
done <"$OUT/must-stay"
[ -s "$OUT/driver.err" ] && { echo "driver said:"; cat "$OUT/driver.err"; }
echo "$FAILS failed"
[ $FAILS -eq 0 ]
