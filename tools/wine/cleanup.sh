#!/usr/bin/env bash
# Ends any wineserver left by a test prefix under build/wine and removes stale prefixes.
source "$(dirname "$0")/common.sh"
for prefix in "$KDC_WINE_DIR"/prefix.*; do
  [ -d "$prefix" ] && kdc_wine_drop_prefix "$prefix"
done
exit 0
