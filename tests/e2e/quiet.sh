#!/usr/bin/env bash
# The command line for administrators, for real under Wine: usage and exit codes, a preview that
# changes nothing and lists what the run then removes, and a quiet run with its log files and events.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../../tools/wine/common.sh"
source "$HERE/sample-install.sh"
OUT=$KDC_ROOT/build/e2e/quiet
rm -rf "$OUT"; mkdir -p "$OUT"
# As an administrator's tool starts it: the 32-bit program, which forwards the options to the
# 64-bit one and returns its exit code. Only where no 32-bit program can start at all is the 64-bit
# program started directly.
if "$KDC_ROOT/tools/wine/with-i386.sh" --check; then
  LAUNCHER=1; PROGRAM=$(winepath_w "$KDC_ROOT/build/win32/QVRFileCleaner.exe")
else
  LAUNCHER=0; PROGRAM=$(winepath_w "$KDC_ROOT/build/win64/QVRFileCleanerX64.exe")
  echo "NOTE: no 32-bit program can start here: starting the 64-bit program directly."
fi
PREFIX=""
finish() { [ -n "$PREFIX" ] && kdc_wine_drop_prefix "$PREFIX"; }
trap finish EXIT
FAILS=0
# File-system calls per file-list entry of a whole run (measured: 24, most of them the existence
# tests of the list building; one number pattern looked through number by number adds 100 000).
COST_BOUND=40
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; FAILS=$((FAILS + 1)); fi; }
run() { timeout 900 "$WINE" "$PROGRAM" "$@" 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }
utf16() { iconv -f UTF-16LE -t UTF-8 "$1" | tr -d '\r'; }

echo "== Exit codes on a machine without the maker's software =="
PREFIX=$(kdc_wine_new_prefix); export WINEPREFIX=$PREFIX; "$WINESERVER" -p >/dev/null 2>&1
run /quiet >"$OUT/empty.out"; EMPTY_RC=$?
run /quiet /bogus >"$OUT/bad.out"; BAD_RC=$?
run '/log:C:\x.txt' >"$OUT/log-alone.out"; LOG_ALONE_RC=$?
run '/?' >"$OUT/help.out"; HELP_RC=$?
run /quiet /NoRestorePoint >"$OUT/no-point.out"; NO_POINT_RC=$?
# Wine has no event log: its ReportEventW writes the text to the eventlog debug channel.
WINEDEBUG=+eventlog timeout 900 "$WINE" "$PROGRAM" /quiet /logformat:cmtrace '/log:C:\cm.log' 2>"$OUT/events.err" |
  tr -d '\r' >"$OUT/cmtrace.out"; CMTRACE_RC=${PIPESTATUS[0]}
run '/restore:C:\Backups\x' >"$OUT/restore-alone.out"; RESTORE_ALONE_RC=$?
run /quiet '/restore:C:\no such backup' >"$OUT/restore-missing.out"; RESTORE_MISSING_RC=$?
run /detect >"$OUT/detect-empty.out"; DETECT_EMPTY_RC=$?
run /detect /preview >"$OUT/detect-bad.out"; DETECT_BAD_RC=$?
check "nothing to clean up: exit code 1" '[ $EMPTY_RC -eq 1 ] && [ "$(tail -1 "$OUT/empty.out")" = "No driver files to clean up." ]'
check "an unknown argument: usage and exit code 87, nothing run" '[ $BAD_RC -eq 87 ] && grep -q "^Usage:" "$OUT/bad.out" && ! grep -q "Starting cleanup" "$OUT/bad.out"'
check "a log without /quiet is refused with 87" '[ $LOG_ALONE_RC -eq 87 ]'
# Wine's SRSetRestorePointW answers FALSE without a status.
check "a run asks for a restore point and says why there is none" 'grep -qx "No restore point: not available." "$OUT/empty.out"'
check "/norestorepoint reaches the 64-bit program: no point asked for" \
  '[ $NO_POINT_RC -eq 1 ] && grep -qx "No restore point: /norestorepoint was given." "$OUT/no-point.out"'
check "/restore without /quiet is refused with 87" '[ $RESTORE_ALONE_RC -eq 87 ]'
check "/restore of a folder that is not there: one line, exit code 2, nothing run" \
  '[ $RESTORE_MISSING_RC -eq 2 ] && grep -q "^Not restoring from C:.no such backup: it cannot be opened" "$OUT/restore-missing.out" && ! grep -q "Starting cleanup" "$OUT/restore-missing.out"'
check "/detect on a clean machine: one line, exit code 1" \
  '[ $DETECT_EMPTY_RC -eq 1 ] && [ "$(cat "$OUT/detect-empty.out")" = "Nothing of the maker'"'"'s is there." ]'
check "/detect with a switch of a run is refused with 87" '[ $DETECT_BAD_RC -eq 87 ]'
LOGS=$PREFIX/drive_c/ProgramData/QVRFileCleaner/Logs
# The Windows path a line names ("Log of this run: C:\...") as a path in the prefix.
kept_log() { local log; log=$(sed -n "s/^Log of this run: //p" "$1" | head -1); [ -n "$log" ] && printf '%s' "$PREFIX/drive_c/$(printf %s "${log#C:\\}" | tr '\\' /)"; }
# The runs so far: the empty machine's three and the restore of a missing folder; none refused at its start.
check "every run and restore keeps its log in ProgramData\\QVRFileCleaner\\Logs, named by its start" \
  '[ "$(find "$LOGS" -maxdepth 1 -regextype egrep -regex ".*/[0-9]{8}-[0-9]{6}(-[0-9])?\.log" | wc -l)" -eq 4 ] &&
   [ "$(grep -l "^Log of this run: " "$OUT"/*.out | wc -l)" -eq 4 ]'
check "the kept log holds the console's lines, and the line after \"Starting cleanup...\" names it" \
  'F=$(kept_log "$OUT/empty.out") && diff <(utf16 "$F") "$OUT/empty.out" && grep -A1 -x "Starting cleanup..." "$OUT/empty.out" | tail -1 | grep -q "^Log of this run: C:\\\\ProgramData\\\\QVRFileCleaner\\\\Logs\\\\"'
# One CMTrace record per line, as its viewers read them: the kept log and /log: alike.
cmtrace_parses() {
  local text records
  text=$(tail -c +4 "$1" | tr -d '\r')
  [ "$(head -c 3 "$1" | od -An -tx1 | tr -d ' ')" = efbbbf ] || return 1
  records=$(printf '%s\n' "$text" | grep -cE '^<!\[LOG\[.*\]LOG\]!><time="[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\+000" date="[0-9]{2}-[0-9]{2}-[0-9]{4}" component="QVRFileCleaner" context="" type="[123]" thread="[0-9]+" file="">$')
  [ "$records" -eq "$(printf '%s\n' "$text" | wc -l)" ] && [ "$records" -eq "$(wc -l <"$OUT/cmtrace.out")" ] &&
    [ "$(printf '%s\n' "$text" | sed 's/^<!\[LOG\[\(.*\)\]LOG\]!>.*/\1/')" = "$(cat "$OUT/cmtrace.out")" ]
}
check "/logformat:cmtrace: the kept log and /log: are CMTrace records, one per console line" \
  '[ $CMTRACE_RC -eq 1 ] && cmtrace_parses "$(kept_log "$OUT/cmtrace.out")" && cmtrace_parses "$PREFIX/drive_c/cm.log"'
check "the run's events reach the event log: its start, its outcome with counts and its log" \
  'grep -q "started a cleanup\." "$OUT/events.err" && grep -q "No driver files to clean up\." "$OUT/events.err" &&
   grep -q "Done: 0, errors: 0, exit code: 1" "$OUT/events.err"'
kdc_read "the event source's key" kdc_export_key "$OUT/source.reg" 'HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog\Application\QVRFileCleaner'
check "the event source is registered with the system's generic message file" \
  'iconv -f UTF-16LE -t UTF-8 "$OUT/source.reg" | tr -d "\r" | grep -qx "\"TypesSupported\"=dword:00000007" &&
   iconv -f UTF-16LE -t UTF-8 "$OUT/source.reg" | tr -d "\r" | grep -qi "^\"EventMessageFile\"=hex(2):"'
check "/? shows the usage and exits 0" '[ $HELP_RC -eq 0 ] && grep -q "/preview" "$OUT/help.out"'
TITLE="Kestrovan Driver File Cleaner $("$KDC_ROOT/tools/version.sh")"
check "/? and a quiet run begin with the name and version: $TITLE" \
  '[ "$(head -1 "$OUT/help.out")" = "$TITLE" ] && [ "$(head -1 "$OUT/empty.out")" = "$TITLE" ]'
# The deployment guide's wrapper as published (its report on a local folder: Wine has no share),
# beside both programs: on a clean machine it places them in Program Files, previews and returns 1.
if [ $LAUNCHER -eq 1 ]; then
  DEPLOY=$PREFIX/drive_c/deploy PLACED="$PREFIX/drive_c/Program Files/Kestrovan Driver File Cleaner"
  mkdir -p "$DEPLOY" "$PREFIX/drive_c/reports"
  cp "$KDC_ROOT/build/win32/QVRFileCleaner.exe" "$KDC_ROOT/build/win64/QVRFileCleanerX64.exe" "$DEPLOY/"
  awk '/^```bat$/ { keep = 1; next } /^```$/ { keep = 0 } keep' "$KDC_ROOT/docs/deploy.md" |
    sed 's/\\\\server\\reports\$/C:\\reports/' >"$DEPLOY/cleanup.cmd"
  timeout 900 "$WINE" cmd.exe /c 'C:\deploy\cleanup.cmd' 2>/dev/null | tr -d '\r' >"$OUT/wrapper.out"; WRAPPER_RC=${PIPESTATUS[0]}
  check "the guide's cleanup.cmd on a clean machine: placed, previewed, exit code 1, its summary line last" \
    'tail -1 "$OUT/wrapper.out" | grep -qx "Kestrovan Driver File Cleaner on .*: exit code 1, nothing of the maker.s to clean up\." && [ $WRAPPER_RC -eq 1 ] && cmp -s "$PLACED/QVRFileCleaner.exe" "$DEPLOY/QVRFileCleaner.exe" && cmp -s "$PLACED/QVRFileCleanerX64.exe" "$DEPLOY/QVRFileCleanerX64.exe" && [ -s "$PLACED/preview.txt" ] && [ ! -e "$PLACED/cleanup.txt" ]'
  timeout 120 "$WINE" cmd.exe /c 'C:\deploy\cleanup.cmd' remove >/dev/null 2>&1; REMOVE_RC=$?
  check "cleanup.cmd remove takes the placed programs away" '[ $REMOVE_RC -eq 0 ] && [ ! -e "$PLACED" ]'
fi
kdc_wine_drop_prefix "$PREFIX"

echo "== Preview, then the quiet run, on the sample installation =="
PREFIX=$(kdc_wine_new_prefix); export WINEPREFIX=$PREFIX; "$WINESERVER" -p >/dev/null 2>&1
kdc_sample_install "$OUT" KF110
kdc_broken_products "$OUT"
# A user's own key of 4 000 values beside one of 1 MB: what it holds costs the backup disk, not memory.
kdc_grow_user_key "$OUT" 4000
snapshot before
# The light detection first: one line naming what it found, and not a key or file changed.
DETECT_START=$(date +%s%N)
run /detect >"$OUT/detect-before.out"; DETECT_BEFORE_RC=$?
DETECT_MS=$((($(date +%s%N) - DETECT_START) / 1000000))
echo "/detect took $((DETECT_MS / 1000)).$((DETECT_MS % 1000 / 100)) s (wall time, Wine and the hand-off included)."
snapshot detected
check "/detect before the run: one line naming the maker's software, exit code 0" \
  '[ $DETECT_BEFORE_RC -eq 0 ] && [ "$(wc -l <"$OUT/detect-before.out")" -eq 1 ] && grep -q "^The maker.s software is there: .*product Kestrovan KF110 Driver" "$OUT/detect-before.out"'
check "/detect changed nothing" 'diff "$OUT/before.state" "$OUT/detected.state"'
# Every file of the machine by its Windows path (lower case), with its SHA-256: what a restore must
# bring back byte for byte. The backups themselves are left out.
file_hashes() {
  (cd "$PREFIX/drive_c" && find . -type f ! -ipath './ProgramData/QVRFileCleaner/*' -print0 | xargs -0 sha256sum) |
    awk '{ hash = $1; $1 = ""; path = substr($0, 2); sub(/^\.\//, "c:/", path); gsub(/\//, "\\", path); print hash "  " tolower(path) }' | sort -k2
}
file_hashes >"$OUT/before.sha"
run /quiet /preview "/log:$(winepath_w "$OUT/preview log.txt")" >"$OUT/preview.out"; PREVIEW_RC=$?
snapshot previewed
RUN_START=$(date +%s%N)
run /QUIET "/log:$(winepath_w "$OUT/run log.txt")" "/Report:$(winepath_w "$OUT/run report.json")" >"$OUT/run.out"; RUN_RC=$?
RUN_MS=$((($(date +%s%N) - RUN_START) / 1000000))
echo "The quiet run took $((RUN_MS / 1000)).$((RUN_MS % 1000 / 100)) s (wall time, Wine started included)."
snapshot after
cat "$OUT/preview.out"

check "the preview found something to clean up: exit code 0" '[ $PREVIEW_RC -eq 0 ]'
check "the preview changed nothing: files, keys, products, devices, services, process" 'diff "$OUT/before.state" "$OUT/previewed.state"'
check "the preview names the products it would uninstall" 'grep -qx "Would uninstall Kestrovan KF110 Driver" "$OUT/preview.out"'
check "the preview says it would create a restore point" 'grep -qx "Would create a restore point." "$OUT/preview.out"'
check "the preview foresees the entry the installer does not know" 'grep -qx "Would remove the broken installer registration of Kestrovan Orphan Driver." "$OUT/preview.out"'
check "the preview log holds the console's lines, UTF-16LE without BOM" '[ "$(head -c 2 "$OUT/preview log.txt" | od -An -tx1 | tr -d " ")" != "fffe" ] && diff <(utf16 "$OUT/preview log.txt") "$OUT/preview.out"'
# Wine's class installer refuses every device removal: the devices stay, so the run cannot call
# itself a success. They are the only removals that fail (a service start may be given up on a
# loaded machine: its service program answers "start pending" without a wait hint).
check "the quiet run ended with errors: exit code 2" '[ $RUN_RC -eq 2 ] && [ "$(tail -1 "$OUT/run.out")" = "Driver File completed with errors!" ]'
check "the report says why the run made no restore point" \
  'jq -e ".restorePoint == {\"result\": \"failed\", \"reason\": \"not available\"}" "$OUT/run report.json" >/dev/null'
check "the refused devices are the only removals that fail" \
  'jq -e "[.actions[] | select(.result == \"failed\" and .kind != \"service\") | .kind] | unique == [\"device\"]" "$OUT/run report.json" >/dev/null'
while read -r layer kind target; do
  [ "$kind" = device ] || continue
  check "refused and left behind: ${target}" 'grep -ixF "Removing driver failed: $target" "$OUT/run.out" >/dev/null && grep -ixF "Left behind: device $target" "$OUT/run.out" >/dev/null'
done <"$OUT/must-go"
# Under Wine the devices stay: afterwards /detect must name them and nothing else.
run /detect >"$OUT/detect-after.out"; DETECT_AFTER_RC=$?
detected_items() { sed -e 's/^The maker.s software is there: //' -e 's/\.$//' -e 's/; /\n/g' "$OUT/detect-after.out" | sort; }
left_devices() { sed -n 's/^Left behind: \(device .*\)$/\1/p' "$OUT/run.out" | sort; }
check "/detect after the run names the devices left and nothing else, exit code 0" \
  '[ $DETECT_AFTER_RC -eq 0 ] && [ "$(wc -l <"$OUT/detect-after.out")" -eq 1 ] && [ -n "$(left_devices)" ] && [ "$(detected_items)" = "$(left_devices)" ]'
# Registrations no uninstaller can remove are removed by the run: the installer does not know the
# products any more, and Programs and Features does not list them.
check "the package whose cached copy and source are gone (1612) is repaired" \
  'grep -qx "Removed the broken installer registration of Kestrovan Beta Tool." "$OUT/run.out" && jq -e ".actions | any(.target == \"Kestrovan Beta Tool\" and .result == \"done\" and .error == 1612)" "$OUT/run report.json" >/dev/null'
check "the entry the installer does not know (1605) is repaired" \
  'grep -qx "Removed the broken installer registration of Kestrovan Orphan Driver." "$OUT/run.out" && jq -e ".actions | any(.target == \"Kestrovan Orphan Driver\" and .error == 1605)" "$OUT/run report.json" >/dev/null'
check "the entry whose own uninstaller is gone is deleted" 'grep -qx "Removed the orphan uninstall entry of Kestrovan Sharpline Driver: its uninstaller is gone." "$OUT/run.out"'
# Each msiexec the run started wrote its verbose log into the cleaner's own folder; the report names it.
jq -r '.actions[] | select(.kind == "product" and .log != null) | "\(.error // 0) \(.log)"' "$OUT/run report.json" >"$OUT/uninstall-logs.txt"
uninstall_logs_written() {
  [ "$(wc -l <"$OUT/uninstall-logs.txt")" -ge 3 ] || return 1
  local error log file
  while IFS=' ' read -r error log; do
    case $log in 'C:\ProgramData\QVRFileCleaner\Logs\'*-uninstall-{*}.log) ;; *) echo "elsewhere: $log"; return 1 ;; esac
    file="$PREFIX/drive_c/$(printf %s "${log#C:\\}" | tr '\\' /)"
    # Wine's msiexec need not write a log for a product it does not know or cannot open (1605,
    # 1612, 1620).
    case $error in 1605 | 1612 | 1620) continue ;; esac
    [ -s "$file" ] || { echo "not written: $log"; return 1; }
  done <"$OUT/uninstall-logs.txt"
}
check "each uninstall wrote a verbose log in C:\\ProgramData\\QVRFileCleaner\\Logs, named in the report" uninstall_logs_written
BETA_PACKED=$(kdc_packed "$KDC_BETA_CODE")
check "the Beta Tool's product and feature keys are gone" \
  '! grep -qiE "\\\\(Products|Features)\\\\$BETA_PACKED\\]" "$OUT/after.reg" && grep -qiE "\\\\(Products|Features)\\\\$BETA_PACKED\\]" "$OUT/before.reg"'
timeout 300 "$WINE" msiexec.exe /x "{$KDC_BETA_CODE}" /qn >/dev/null 2>&1; BETA_RC=$?
check "Windows Installer does not know the Beta Tool any more (1605)" '[ $BETA_RC -eq $((1605 % 256)) ]'
check "the run log holds the console's lines" 'diff <(utf16 "$OUT/run log.txt") "$OUT/run.out"'
check "the run and the preview each kept their log, the run's named in its report" \
  'diff <(utf16 "$(kept_log "$OUT/run.out")") "$OUT/run.out" && diff <(utf16 "$(kept_log "$OUT/preview.out")") "$OUT/preview.out" &&
   jq -e --arg f "$(sed -n "s/^Log of this run: //p" "$OUT/run.out")" ".runLog.file == \$f" "$OUT/run report.json" >/dev/null'
# The report: JSON that parses, the run's exit code, and every target the run says it deleted,
# uninstalled or removed named as done (a product-line key's line names the key alone).
check "the report parses and holds the run's exit code and the version" \
  'jq -e --argjson rc $RUN_RC --arg v "${TITLE##* }" ".exitCode == \$rc and .version == \$v and .preview == false and (.actions | length) > 20" "$OUT/run report.json" >/dev/null'
check "no temporary report file stays beside the report" '[ -z "$(find "$OUT" -name "run report.json.*")" ]'
jq -r '.actions[] | select(.result == "done") | .target' "$OUT/run report.json" >"$OUT/report-done.txt"
unnamed=$(sed -n -e 's/^Deleting registry key: \(.*\)$/key \1/p' \
                 -e 's/^Deleting \(.*\)\.\.\.$/path \1/p' -e 's/^Uninstalling \(.*\) completed\.$/path \1/p' \
                 -e 's/^Removed driver package: \(.*\)$/path \1/p' "$OUT/run.out" |
  while read -r kind target; do
    if [ "$kind" = key ]; then
      T=$target awk 'BEGIN { t = ENVIRON["T"]; n = length(t) } $0 == t || substr($0, length($0) - n) == "\\" t { found = 1 } END { exit !found }' "$OUT/report-done.txt" || echo "$target"
    else
      grep -qxF -- "$target" "$OUT/report-done.txt" || echo "$target"
    fi
  done)
check "the report names every target the run deleted, as done" '[ -z "$unnamed" ] || { echo "$unnamed"; false; }'
# What the check finds left must be what the run reported as failed (under Wine the devices stay:
# its class installer refuses their removal).
check "everything left behind is reported as failed" \
  'jq -e "[.leftBehind[] as \$l | .actions | any(.target == \$l.target and .result == \"failed\")] | all" "$OUT/run report.json" >/dev/null'
# The summary before the closing line counts what the report records as done.
removed=$(tail -n 6 "$OUT/run.out" | grep '^Removed: ')
counted() { printf '%s\n' "$removed" | grep -oE "[0-9]+ ($1)[,.]" | awk '{ n += $1 } END { print n + 0 }'; }
done_of() { jq "[.actions[] | select(.result == \"done\" and ($1))] | length" "$OUT/run report.json"; }
check "the summary's counts are the report's" \
  '[ -n "$removed" ] && [ "$(counted "products?")" = "$(done_of ".kind == \"product\"")" ] &&
   [ "$(counted "registry keys?")" = "$(done_of ".kind == \"registry key\"")" ] &&
   [ "$(counted "files and folders|files?|folders?")" = "$(done_of ".kind == \"file\" or .kind == \"folder\"")" ] ||
   { echo "$removed"; false; }'
check "the run checked what is left before its closing line" \
  '[ "$(grep -n -x "Checking what is left..." "$OUT/run.out" | cut -d: -f1)" -lt "$(wc -l <"$OUT/run.out")" ]'
# Every file and key the run deleted itself was listed by the preview.
missing=$(sed -n -e 's/^Deleting registry key: \(.*\)$/Would delete registry key: \1/p' \
                 -e 's/^Deleting \(.*\)\.\.\.$/Would delete \1/p' \
                 -e 's/^Removed driver package: \(.*\)$/Would remove driver package: \1/p' "$OUT/run.out" | grep -vxF -f "$OUT/preview.out")
check "the preview listed everything the run then deleted" '[ -z "$missing" ] || { echo "$missing"; false; }'
while read -r layer kind target; do
  [ "$kind" = device ] && continue  # Wine's class installer cannot remove devices (see scenario.sh)
  check "gone: $kind ${target#$PREFIX/}" '! grep -qxF "$kind $target" "$OUT/after.state"'
done <"$OUT/must-go"
while read -r layer kind target; do
  check "stays: $kind ${target#$PREFIX/}" 'grep -qxF "$kind $target" "$OUT/after.state"'
done <"$OUT/must-stay"

echo "== The run's backup, put back with /restore =="
BACKUP=$(jq -r '.backup.folder // empty' "$OUT/run report.json")
check "the run kept a backup and named it first and in its report" \
  '[ -n "$BACKUP" ] && jq -e ".backup.result == \"made\"" "$OUT/run report.json" >/dev/null && grep -qxF "Backup of this run: $BACKUP" "$OUT/run.out"'
run /quiet "/restore:$BACKUP" "/report:$(winepath_w "$OUT/restore report.json")" >"$OUT/restore.out"; RESTORE_RC=$?
cat "$OUT/restore.out"
snapshot restored
file_hashes >"$OUT/restored.sha"
# Only products and devices cannot be put back: uninstalled and removed, they are listed as such.
check "the restore put back everything it could: exit code 0" '[ $RESTORE_RC -eq 0 ] && grep -q "^Restore finished: " "$OUT/restore.out"'
jq -r '.actions[] | select(.result == "done" and .kind == "file") | .target' "$OUT/run report.json" |
  tr '[:upper:]' '[:lower:]' | sort -u >"$OUT/deleted-files.txt"
changed=$(while read -r target; do
  want=$(T=$target awk 'substr($0, 67) == ENVIRON["T"]' "$OUT/before.sha")
  [ -n "$want" ] || { echo "not on the machine before the run: $target"; continue; }
  [ "$want" = "$(T=$target awk 'substr($0, 67) == ENVIRON["T"]' "$OUT/restored.sha")" ] || echo "$target"
done <"$OUT/deleted-files.txt")
check "every file the run deleted ($(wc -l <"$OUT/deleted-files.txt")) is back byte for byte" \
  '[ -s "$OUT/deleted-files.txt" ] && [ -z "$changed" ] || { echo "$changed"; false; }'
# A key and everything below it, as an export lists them.
key_sections() {
  K=$1 awk 'BEGIN { k = tolower(ENVIRON["K"]) } /^\[/ { h = tolower(substr($0, 2, length($0) - 2)); on = (h == k || index(h, k "\\") == 1) } on' "$2"
}
jq -r '.actions[] | select(.result == "done" and .kind == "registry key") | .target' "$OUT/run report.json" | sort -u >"$OUT/deleted-keys.txt"
differ=$(while read -r key; do
  before=$(key_sections "$key" "$OUT/before.reg")
  [ -n "$before" ] || continue  # outside the exported parts, or gone with its product's uninstall
  [ "$before" = "$(key_sections "$key" "$OUT/restored.reg")" ] || echo "$key"
done <"$OUT/deleted-keys.txt")
compared=$(while read -r key; do [ -n "$(key_sections "$key" "$OUT/before.reg")" ] && echo x; done <"$OUT/deleted-keys.txt" | wc -l)
check "every key the run deleted ($compared in the exports) is back with its values" \
  '[ "$compared" -gt 0 ] && [ -z "$differ" ] || { echo "$differ"; false; }'
PAGEVAULT='HKEY_USERS\S-1-5-21-0-0-0-1000\Software\Kestrovan\Pagevault'
check "the user's key of 4 001 values, one of 1 MB, is back byte for byte" \
  '[ "$(key_sections "$PAGEVAULT" "$OUT/before.reg" | grep -c "^\"Page")" -eq 4000 ] &&
   grep -qixF "Restored registry key $PAGEVAULT" "$OUT/restore.out" &&
   [ "$(key_sections "$PAGEVAULT" "$OUT/before.reg")" = "$(key_sections "$PAGEVAULT" "$OUT/restored.reg")" ]'
kdc_wine_drop_prefix "$PREFIX"; PREFIX=""

# A run killed right after its first deletions (SIGKILL to its process, as taskkill /F ends it:
# nothing after that line runs), then /restore of its backup: every file it had deleted is back.
echo "== A run killed after its first deletions, then /restore of its backup =="
PREFIX=$(kdc_wine_new_prefix); export WINEPREFIX=$PREFIX; "$WINESERVER" -p >/dev/null 2>&1
OUT_KILLED=$OUT/killed; mkdir -p "$OUT_KILLED"
kdc_sample_install "$OUT_KILLED" KF110 >/dev/null 2>&1
file_hashes >"$OUT_KILLED/before.sha"
/usr/lib/wine/wine64 "$(winepath_w "$KDC_ROOT/build/win64/QVRFileCleanerX64.exe")" /quiet >"$OUT_KILLED/run.out" 2>/dev/null &
RUN_PID=$!
for _ in $(seq 1 6000); do
  grep -qa '^Deleting [A-Za-z]:.*\.\.\.' "$OUT_KILLED/run.out" && break
  kill -0 $RUN_PID 2>/dev/null || break
  sleep 0.05
done
kill -KILL $RUN_PID 2>/dev/null; wait $RUN_PID 2>/dev/null
tr -d '\r' <"$OUT_KILLED/run.out" >"$OUT_KILLED/killed.out"
KILLED_BACKUP=$(sed -n 's/^Backup of this run: //p' "$OUT_KILLED/killed.out" | head -1)
check "the run was killed after its first deletions, before its end" \
  'grep -q "^Deleting [A-Za-z]:.*\.\.\.$" "$OUT_KILLED/killed.out" && ! grep -q "^Driver File" "$OUT_KILLED/killed.out" && [ -n "$KILLED_BACKUP" ]'
# The log is written as the run goes: whatever the console showed before the kill is in it.
KILLED_LOG=$(kept_log "$OUT_KILLED/killed.out")
check "the killed run's kept log holds every line its console showed" \
  '[ -n "$KILLED_LOG" ] && [ "$(utf16 "$KILLED_LOG" | head -n "$(wc -l <"$OUT_KILLED/killed.out")")" = "$(cat "$OUT_KILLED/killed.out")" ]'
run /quiet "/restore:$KILLED_BACKUP" >"$OUT_KILLED/restore.out"; KILLED_RESTORE_RC=$?
cat "$OUT_KILLED/restore.out"
file_hashes >"$OUT_KILLED/restored.sha"
sed -n 's/^Deleting \([A-Za-z]:.*\)\.\.\.$/\1/p' "$OUT_KILLED/killed.out" | tr '[:upper:]' '[:lower:]' | sort -u >"$OUT_KILLED/deleted.txt"
lost=$(while read -r target; do
  want=$(T=$target awk 'substr($0, 67) == ENVIRON["T"]' "$OUT_KILLED/before.sha")
  [ -n "$want" ] || continue  # a folder
  [ "$want" = "$(T=$target awk 'substr($0, 67) == ENVIRON["T"]' "$OUT_KILLED/restored.sha")" ] || echo "$target"
done <"$OUT_KILLED/deleted.txt")
# Killed before its first file moved, the backup holds nothing to put back (exit code 1).
check "the restore of the killed run's backup put back all it could: exit code 0 or 1, its end named" \
  '[ $KILLED_RESTORE_RC -le 1 ] && grep -q "^The run of this backup ended before it finished" "$OUT_KILLED/restore.out" &&
   ! grep -q "^Restoring .* failed" "$OUT_KILLED/restore.out"'
check "every file the killed run had deleted ($(wc -l <"$OUT_KILLED/deleted.txt") lines) is back byte for byte" \
  '[ -s "$OUT_KILLED/deleted.txt" ] && [ -z "$lost" ] || { echo "$lost"; false; }'
kdc_wine_drop_prefix "$PREFIX"; PREFIX=""

# The same run through a platform that counts what it asks of the file system. The count is
# deterministic, so it is checked against a bound (a number-pattern entry looked through number by
# number costs 100 000 calls alone); the times are figures for reading, not checked.
echo "== What a whole run on the sample installation costs =="
PREFIX=$(kdc_wine_new_prefix); export WINEPREFIX=$PREFIX; "$WINESERVER" -p >/dev/null 2>&1
mkdir -p "$OUT/cost"
kdc_sample_install "$OUT/cost" KF110
timeout 900 "$WINE" "$(winepath_w "$KDC_ROOT/build/win64/run_cost_win.exe")" /bound:$COST_BOUND 2>/dev/null |
  tr -d '\r' >"$OUT/cost.out"
COST_RC=${PIPESTATUS[0]}
cat "$OUT/cost.out"
check "the run makes at most $COST_BOUND file-system calls per file-list entry and lists every folder it holds" \
  '[ $COST_RC -eq 0 ] && grep -q "^File-system calls: " "$OUT/cost.out"'
kdc_wine_drop_prefix "$PREFIX"; PREFIX=""

if [ $LAUNCHER -eq 1 ]; then
  echo "== The 32-bit program on a 32-bit Windows: it cleans up itself =="
  export WINEARCH=win32
  source "$KDC_ROOT/tools/wine/common.sh"
  PREFIX=$(kdc_wine_new_prefix); export WINEPREFIX=$PREFIX; "$WINESERVER" -p >/dev/null 2>&1
  mkdir -p "$OUT/win32"
  kdc_sample_install_32 "$OUT/win32"
  run /quiet >"$OUT/win32.out"; WIN32_RC=$?
  cat "$OUT/win32.out"
  check "a 32-bit Windows: the run completed, exit code 0" '[ $WIN32_RC -eq 0 ] && [ "$(tail -1 "$OUT/win32.out")" = "Driver File Cleaner completed successfully." ]'
  check "a 32-bit Windows: no 64-bit program was written" '[ -z "$(find "$PREFIX/drive_c" -iname QVRFileCleanerX64.exe)" ]'
  kdc_read "the 32-bit machine registry" kdc_export_key "$OUT/win32-hklm.reg" 'HKEY_LOCAL_MACHINE\SOFTWARE'
  iconv -f UTF-16LE -t UTF-8 "$OUT/win32-hklm.reg" | tr -d '\r' >"$OUT/win32.reg"
  while read -r layer kind target; do
    case $kind in
      file) check "a 32-bit Windows: gone: ${target#$PREFIX/}" '[ ! -e "$target" ]' ;;
      key) check "a 32-bit Windows: gone: $target" '! grep -qixF "[$target]" "$OUT/win32.reg"' ;;
    esac
  done <"$OUT/win32/must-go"
  while read -r layer kind target; do
    case $kind in
      file) check "a 32-bit Windows: stays: ${target#$PREFIX/}" '[ -e "$target" ]' ;;
      key) check "a 32-bit Windows: stays: $target" 'grep -qixF "[$target]" "$OUT/win32.reg"' ;;
    esac
  done <"$OUT/win32/must-stay"
fi

echo "$FAILS failed"
[ $FAILS -eq 0 ]
