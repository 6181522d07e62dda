#!/bin/bash
# Every engine header names its tests in a "Tests:" line of its opening comment, and every test file
# named there exists: a unit's tests are found from its code, and a renamed test cannot leave a
# stale name behind. Prints each header at fault and fails when there is one.
set -u
cd "$(dirname "$0")/.."
bad=0
for header in engine/*/*.h; do
  # The Tests: line and the lines that go on from it ("//  ...").
  named=$(awk '/^\/\/ Tests:/ {on = 1} on && /^\/\// {print; next} on {exit}' "$header")
  if [ -z "$named" ]; then
    echo "$header: no \"// Tests:\" line"
    bad=1
    continue
  fi
  for file in $(grep -oE '(native|win32)/[A-Za-z0-9_/]+\.(cpp|h)' <<<"$named"); do
    if [ ! -f "tests/$file" ]; then
      echo "$header: names tests/$file, which is not there"
      bad=1
    fi
  done
done
exit $bad
