#!/usr/bin/env bash
# Runs one Windows test program under Wine in a fresh copy of the template prefix, then ends the
# prefix's processes and removes it. Exit code: the program's.
set -u
source "$(dirname "$0")/common.sh"
exe=$1; shift
prefix=$(kdc_wine_new_prefix)
trap 'kdc_wine_drop_prefix "$prefix"' EXIT
export WINEPREFIX=$prefix
# Keep the server alive between the short processes a test starts (services, helpers).
"$WINESERVER" -p >/dev/null 2>&1
"$WINE" "$exe" "$@"
