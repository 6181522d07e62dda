#!/usr/bin/env bash
# Benchmarks. `make bench` builds the native tree and both Windows trees first (the benchmark
# programs are targets of build/native and build/win64, see tools/Tools.cmake), then runs this.
# Each benchmark is one section below; add new ones as sections of their own.
set -euo pipefail
cd "$(dirname "$0")/.."

# --- File stages: number patterns expanded number by number vs. by one folder listing ---
echo "== File stages on the simulated machine (file-system queries) =="
build/native/bench_file_stages

echo
echo "== File stages under Wine (whole-stage time) =="
tools/wine/run-in-prefix.sh build/win64/bench_file_stages_win.exe | tr -d '\r'
# --- end of file stages ---

# --- Removal: handle-checked deletion vs. a minimal FindFirstFileW/DeleteFileW deleter, one tree ---
echo
echo "== Removal pass under Wine against a minimal deleter =="
tools/wine/run-in-prefix.sh build/win64/bench_removal_win.exe | tr -d '\r'
# --- end of removal ---

# --- Keeping a file vs deleting it, call by call (the floor of the backup's ratio under Wine) ---
echo
echo "== Keeping vs deleting a file under Wine, call by call =="
tools/wine/run-in-prefix.sh build/win64/bench_keep_calls_win.exe | tr -d '\r'
# --- end of keeping ---

# --- Whole run: the sample installation cleaned under Wine through the counting platform ---
echo
echo "== Whole run on the sample installation under Wine =="
tools/wine/bench-run.sh
echo
echo "== Whole run's stat-family system calls under Wine (the launcher's quiet run, every process) =="
tools/wine/count-syscalls.sh
# --- end of whole run ---

# --- Detection: /detect's own time on the sample installation under Wine ---
echo
echo "== /detect on the sample installation under Wine =="
tools/wine/bench-detect.sh
# --- end of detection ---

# --- Peak memory: a run with a user's key of many values beside a large one vs. the sample run ---
echo
echo "== Peak memory of a quiet run under Wine (a user's key of many values and one of 1 MB) =="
tools/wine/bench-memory.sh
# --- end of peak memory ---

# --- Pane update: 50 000 lines through the channel into the real dialog vs. the final text once ---
echo
echo "== Pane update under Wine and Xvfb =="
tests/e2e/pane-benchmark.sh 50000 1000 | tr -d '\r'
# --- end of pane update ---
