#!/usr/bin/env bash
# The stat-family system calls of one whole sample run under Wine, as the kernel sees them: the
# sample installation in a fresh prefix, then the quiet run as an administrator starts it (the
# 32-bit launcher, which starts the 64-bit program; the 64-bit program directly where no 32-bit
# program can start). A measurement, not a test.
#   count-syscalls.sh [program.exe]     the launcher by default
# The run's processes are counted by perf (the kernel's syscall tracepoints, inherited by every
# process the run starts): ptrace would change the run, because Wine's server reads other
# processes' memory through ptrace and cannot while a tracer holds them. The processes the prefix
# already has (the server, Wine's services) are counted by strace, which follows whatever they
# start during the run too. Needs root (or kernel.perf_event_paranoid -1 and a readable tracefs).
# Counted: stat, lstat, fstat, newfstatat and statx as the stat family; access, faccessat and
# faccessat2 apart. A 32-bit program runs under qemu-i386 where the kernel runs none itself, and
# then its calls are qemu's calls for it; where the kernel runs it, its own 32-bit calls are not
# counted (the launcher only starts the 64-bit program and waits).
set -uo pipefail
KDC_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$KDC_ROOT/tools/wine/common.sh"
source "$KDC_ROOT/tests/e2e/sample-install.sh"
EVENTS=newstat,newlstat,newfstat,newfstatat,statx,access,faccessat,faccessat2
PERF_EVENTS=syscalls:sys_enter_${EVENTS//,/,syscalls:sys_enter_}
if ! command -v strace >/dev/null || ! perf stat -e "$PERF_EVENTS" true >/dev/null 2>&1; then
  echo "The calls were not counted: this needs strace, perf (tools/install-deps.sh installs both) and"
  echo "the kernel's syscall tracepoints (as root, or with kernel.perf_event_paranoid -1)."
  exit 0
fi
OUT=$KDC_ROOT/build/bench/syscalls
rm -rf "$OUT"; mkdir -p "$OUT"
if [ $# -gt 0 ]; then
  PROGRAM=$(realpath "$1")
elif "$KDC_ROOT/tools/wine/with-i386.sh" --check; then
  PROGRAM=$KDC_ROOT/build/win32/QVRFileCleaner.exe
else
  PROGRAM=$KDC_ROOT/build/win64/QVRFileCleanerX64.exe
  echo "NOTE: no 32-bit program can start here: the 64-bit program is started directly."
fi
PREFIX="" HELD=""
finish() {
  [ -n "$HELD" ] && kill -INT "$HELD" 2>/dev/null
  [ -n "$PREFIX" ] && kdc_wine_drop_prefix "$PREFIX"
}
trap finish EXIT

# "pid command line" of every process of the prefix, found by its environment.
prefix_processes() {
  local env pid
  for env in /proc/[0-9]*/environ; do
    { tr '\0' '\n' <"$env" | grep -qxF "WINEPREFIX=$PREFIX"; } 2>/dev/null || continue
    pid=${env#/proc/}; pid=${pid%/environ}
    echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
}

PREFIX=$(kdc_wine_new_prefix); export WINEPREFIX=$PREFIX; "$WINESERVER" -p >/dev/null 2>&1
kdc_sample_install "$OUT" KF110 >/dev/null 2>&1
# The installation starts the maker's monitor last, in the background: the run is to find it.
for _ in $(seq 120); do
  prefix_processes | grep -q '^[0-9]* [Cc]:.*\\TWMONEX\.exe' && break
  sleep 0.5
done

# Wine's own processes of the prefix (the server, and the services started for the installation:
# programs of C:\windows); strace follows whatever they start during the run too. The maker's
# monitor, which the run ends, is neither Wine's nor the run's: it is not traced.
pids=()
while read -r pid args; do
  case "$args " in
    "$WINESERVER "*|[Cc]:\\windows\\*) pids+=(-p "$pid"); echo "$pid $args" >>"$OUT/traced.txt" ;;
  esac
done < <(prefix_processes)
strace -f -qq -c -o "$OUT/prefix.txt" -e trace=stat,lstat,fstat,newfstatat,statx,access,faccessat,faccessat2 "${pids[@]}" 2>"$OUT/prefix.err" &
HELD=$!
# Wait until every one of them is traced before the run starts.
for _ in $(seq 100); do
  untraced=0
  for ((i = 1; i < ${#pids[@]}; i += 2)); do
    [ -e "/proc/${pids[i]}" ] || continue
    grep -q "^TracerPid:[[:space:]]*0$" "/proc/${pids[i]}/status" 2>/dev/null && untraced=1
  done
  [ $untraced -eq 0 ] && break
  sleep 0.1
done
if ! kill -0 "$HELD" 2>/dev/null; then
  echo "strace could not attach to the prefix's processes ($(head -1 "$OUT/prefix.err")): nothing counted."
  HELD=""
  exit 0
fi

timeout 900 perf stat -x, -o "$OUT/run.csv" -e "$PERF_EVENTS" -- \
  "$WINE" "$(winepath_w "$PROGRAM")" /quiet >"$OUT/run.out" 2>/dev/null
RUN_RC=$?
# The services may still be ending what the run started (a service it restarted).
sleep 3
kill -INT "$HELD"; wait "$HELD" 2>/dev/null; HELD=""

# "name count" lines: from perf's CSV (count, unit, event) and from strace -c's table (calls in
# the fourth column, the call's name in the last).
perf_calls() { awk -F, '$3 ~ /sys_enter_/ { sub(/.*sys_enter_/, "", $3); print $3, $1 + 0 }' "$1"; }
strace_calls() { awk '$4 ~ /^[0-9]+$/ && $NF != "total" { print $NF, $4 }' "$1"; }
# sum <name regex>: the total of the named calls on standard input (strace names stat "stat",
# the kernel "newstat").
sum() { awk -v re="^(new)?($1)$" '$1 ~ re { n += $2 } END { print n + 0 }'; }
STAT='stat|lstat|fstat|fstatat|statx' ACCESS='access|faccessat|faccessat2'
runStat=$(perf_calls "$OUT/run.csv" | sum "$STAT") runAccess=$(perf_calls "$OUT/run.csv" | sum "$ACCESS")
prefixStat=$(strace_calls "$OUT/prefix.txt" | sum "$STAT") prefixAccess=$(strace_calls "$OUT/prefix.txt" | sum "$ACCESS")
echo "Program: ${PROGRAM#"$KDC_ROOT"/} /quiet, exit code $RUN_RC: $(tr -d '\r' <"$OUT/run.out" | tail -1)"
printf '%-44s %10s %10s\n' "system calls" "stat" "access"
printf '%-44s %10d %10d\n' "the run's processes" "$runStat" "$runAccess"
printf '%-44s %10d %10d\n' "the server, the services, what they started" "$prefixStat" "$prefixAccess"
printf '%-44s %10d %10d\n' "whole process tree" $((runStat + prefixStat)) $((runAccess + prefixAccess))
echo "By call: $({ perf_calls "$OUT/run.csv"; strace_calls "$OUT/prefix.txt"; } | sed 's/^new//' |
  awk '{ n[$1] += $2 } END { for (c in n) if (n[c]) printf "%s %d, ", c, n[c] }' | sed 's/, $//')"
