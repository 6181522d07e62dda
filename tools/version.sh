#!/usr/bin/env bash
# Prints the programs' version ("1.0.0.0") as the build reads it: through the preprocessor, from
# resources/Version.h.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
printf '#include "resources/Version.h"\nKDC_VERSION_TEXT\n' | cpp -P -I "$root" - | tr -d '" \n'
echo
