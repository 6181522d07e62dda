#!/usr/bin/env bash
# Makes the release archive from the built programs (`make release`):
#   BUILD/release/QVRFileCleaner-VERSION.zip  with one folder QVRFileCleaner-VERSION/ holding both
#     programs, README.md (the README's parts for users and administrators), docs/deploy.md,
#     LICENSE.txt, THIRD-PARTY-NOTICES.txt (the components linked into the programs) and SHA256SUMS
#     of these files;
#   BUILD/release/SHA256SUMS                  of the archive.
# The version is the programs' own (tools/version.sh). Files carry the time of the last commit and
# are stored in name order, so the same sources give the same archive.
# Usage: release.sh BUILD_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
version=$("$root/tools/version.sh")
name=QVRFileCleaner-$version
out=$build/release
stage=$out/$name

for program in QVRFileCleaner.exe QVRFileCleanerX64.exe; do
  [ -f "$build/dist/$program" ] || { echo "release: $build/dist/$program is missing (make dist)" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$stage/docs"
cp "$build/dist/QVRFileCleaner.exe" "$build/dist/QVRFileCleanerX64.exe" "$root/LICENSE.txt" "$stage/"
cp "$root/docs/deploy.md" "$stage/docs/"

# The README's parts for users, each between the lines "<!-- user part -->" and
# "<!-- end of user part -->", under a title that names the version.
{
  echo "# Kestrovan Driver File Cleaner $version"
  awk '/^<!-- end of user part -->$/ { keep = 0 } keep { print } /^<!-- user part -->$/ { keep = 1; print "" }' "$root/README.md"
} >"$stage/README.md"
grep -q '^## ' "$stage/README.md" || { echo "release: README.md marks no user part" >&2; exit 1; }

# The licenses of what is linked into the programs, as Debian ships them with the packages built with.
{
  echo "Kestrovan Driver File Cleaner $version is linked with the following components."
  for package in gcc-mingw-w64-base mingw-w64-common nlohmann-json3-dev; do
    echo
    echo "================================================================================"
    echo "$package $(dpkg-query -W -f='${Version}' "$package")"
    echo "================================================================================"
    cat "/usr/share/doc/$package/copyright"
  done
} >"$stage/THIRD-PARTY-NOTICES.txt"

signed=no
osslsigncode extract-signature -in "$stage/QVRFileCleaner.exe" -out "$out/.signature" >/dev/null 2>&1 && signed=yes
rm -f "$out/.signature"

export TZ=UTC
stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
(cd "$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
find "$stage" -exec touch -h -d "@$stamp" {} +
(cd "$out" && find "$name" | LC_ALL=C sort | zip -q -X -D -@ "$name.zip")
(cd "$out" && sha256sum "$name.zip" >SHA256SUMS)
rm -rf "$stage"
echo "release: $out/$name.zip"
[ $signed = yes ] || echo "release: the programs in it are not signed (SIGN_PFX and SIGN_PASS sign them)"
