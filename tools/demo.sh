#!/usr/bin/env bash
# The cleaner's main job on a sample machine.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== A whole cleanup run on a simulated 64-bit machine =="
build/native/sim_demo | tr -d '\r'
