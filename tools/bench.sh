#!/usr/bin/env bash
# Benchmarks. `make bench` builds the native tools and both Windows programs first, then runs this.
# Each benchmark is one section below; add new ones as sections of their own.
set -euo pipefail
cd "$(dirname "$0")/.."

# --- File stages: number patterns expanded number by number vs. by one folder listing ---
echo "== File stages on the simulated machine (file-system queries) =="
build/native/bench_file_stages

echo
echo "== File stages under Wine (whole-stage time) =="
bench_exe=build/win64/bench_file_stages_win.exe
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
  -D_WIN32_WINNT=0x0601 -I. tools/win32/bench_file_stages_win.cpp build/win64/libkdc_win32.a \
  build/win64/libkdc_core.a -lsetupapi -ladvapi32 -lshell32 -lole32 -fstack-protector-strong -static -o "$bench_exe"
tools/wine/run-in-prefix.sh "$bench_exe" | tr -d '\r'
# --- end of file stages ---

# --- Removal: handle-checked deletion vs. a minimal FindFirstFileW/DeleteFileW deleter, one tree ---
echo
echo "== Removal pass under Wine against a minimal deleter =="
removal_exe=build/win64/bench_removal_win.exe
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
  -D_WIN32_WINNT=0x0601 -I. tools/win32/bench_removal_win.cpp build/win64/libkdc_win32.a \
  build/win64/libkdc_core.a -lsetupapi -ladvapi32 -lshell32 -lsecur32 -lole32 -fstack-protector-strong -static \
  -o "$removal_exe"
tools/wine/run-in-prefix.sh "$removal_exe" | tr -d '\r'
# --- end of removal ---

# --- Pane update: 50 000 lines through the channel into the real dialog vs. the final text once ---
echo
echo "== Pane update under Wine and Xvfb =="
tests/e2e/pane-benchmark.sh 50000 1000 | tr -d '\r'
# --- end of pane update ---
