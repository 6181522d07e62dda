#!/usr/bin/env bash
# Runs a command with its own Xvfb on a display the server picks itself (-displayfd), so parallel
# runs never race for a display number; the server ends with the command. Exit code: the command's.
set -u
out=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.1; done
[ -s "$out" ] || { echo "with-display: Xvfb did not start" >&2; exit 2; }
DISPLAY=":$(head -1 "$out")" "$@"
