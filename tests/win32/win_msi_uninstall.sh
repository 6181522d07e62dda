#!/usr/bin/env bash
# Builds two packages of the maker's with wixl, installs them with Wine's msiexec in a fresh
# prefix, and runs win_msi_test there: the 10.2.0 driver must be found and uninstalled silently,
# the 3.9 utility left alone. Usage: win_msi_uninstall.sh BUILD_DIR
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
source "$root/tools/wine/common.sh"
prefix=$(kdc_wine_new_prefix)
trap 'kdc_wine_drop_prefix "$prefix"' EXIT
export WINEPREFIX=$prefix
"$WINESERVER" -p >/dev/null 2>&1

driver=7D3C9A40-5B21-4E8F-9A6D-2C1B0E4F8A31
utility=2A6E8C10-4F3B-4D7A-8E21-9C5B3F0D6E74
packages=$prefix/drive_c/packages
mkdir -p "$packages"
build_msi=$root/tests/fixtures/msi/build-msi.sh
"$build_msi" "$packages/driver.msi" --code $driver --name "Kestrovan QS Scanner Driver" --version 10.2.0 \
  --publisher "Kestrovan Imaging" --key 'SOFTWARE\Kestrovan\QS Driver' "Kestrovan/QS Driver/readme.txt" || exit 1
"$build_msi" "$packages/utility.msi" --code $utility --name "Kestrovan Scan Utility" --version 3.9 \
  --publisher "Kestrovan Imaging" --key 'SOFTWARE\Kestrovan\Scan Utility' "Kestrovan/Scan Utility/readme.txt" || exit 1
for package in driver utility; do
  if ! "$WINE" msiexec.exe /i "C:\\packages\\$package.msi" /qn; then
    echo "installing $package.msi failed"
    exit 1
  fi
done

export KDC_MSI_PRODUCT_CODE="{$driver}" KDC_MSI_KEPT_CODE="{$utility}"
output=$("$WINE" "$build/win_msi_test.exe" 2>&1)
status=$?
echo "$output"
# A skip here means the program never saw the prepared prefix.
if grep -q 'SKIPPED' <<<"$output"; then exit 1; fi
exit $status
