#!/usr/bin/env bash
# End-to-end test: the shorter scenario with assertions (see scenario.sh).
cd "$(dirname "$0")" && exec timeout 1500 ./scenario.sh test
