#!/usr/bin/env bash
# Signing and the release archive, through the real make targets (part of `make test`, after the
# tests that use the programs, since it builds them signed and then unsigned again):
#   1. `make dist` with a throw-away code-signing certificate made here with openssl: both programs
#      and the 64-bit copy that the 32-bit one carries verify against its CA, not against another
#      CA, and not with one byte changed; a wrong password fails the build;
#   2. `make dist` without a certificate: unsigned again, and it says so in one line;
#   3. `make release`: the archive named with the version, its files, both SHA256SUMS, the README's
#      user part, and the same archive when made twice.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$ROOT/build
OUT=$BUILD/release-test
rm -rf "$OUT"; mkdir -p "$OUT"
FAILS=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; FAILS=$((FAILS + 1)); fi; }
EXTRACT=$BUILD/native/extract_resource
[ -x "$EXTRACT" ] || { echo "build it first: make native" >&2; exit 2; }
PROGRAM64=$BUILD/win64/QVRFileCleanerX64.exe
PROGRAM32=$BUILD/win32/QVRFileCleaner.exe
VERSION=$("$ROOT/tools/version.sh")
# Whatever signing the environment asks for, each build here names its own.
dist() { make -C "$ROOT" --no-print-directory dist SIGN_PFX= SIGN_PASS= SIGN_TIMESTAMP_URL= "$@" >"$OUT/dist.out" 2>&1; }
signed() { osslsigncode extract-signature -in "$1" -out "$OUT/signature.der" >/dev/null 2>&1; }
verifies() { osslsigncode verify -CAfile "$2" -in "$1" >"$OUT/verify.out" 2>&1; }
# A copy of the program with one byte of its code changed.
tampered() {
  local byte
  byte=$(od -An -tu1 -j 4100 -N 1 "$1" | tr -d ' ')
  cp "$1" "$OUT/tampered.exe"
  printf "\\$(printf %03o $(((byte + 1) % 256)))" | dd of="$OUT/tampered.exe" bs=1 seek=4100 conv=notrunc status=none
  echo "$OUT/tampered.exe"
}

echo "== A throw-away code-signing certificate =="
# A CA of its own, and a second one that signed nothing of ours.
for ca in ca other-ca; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$OUT/$ca.key" -out "$OUT/$ca.pem" -days 2 \
    -subj "/CN=Throw-away test $ca" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1
done
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$OUT/leaf.key" -out "$OUT/leaf.pem" -days 1 \
  -subj "/CN=Throw-away code signing" -CA "$OUT/ca.pem" -CAkey "$OUT/ca.key" \
  -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
openssl pkcs12 -export -inkey "$OUT/leaf.key" -in "$OUT/leaf.pem" -certfile "$OUT/ca.pem" \
  -out "$OUT/signing.pfx" -passout pass:throw-away
check "the certificate was made" '[ -s "$OUT/signing.pfx" ]'

echo "== make dist, signed =="
dist SIGN_PFX="$OUT/signing.pfx" SIGN_PASS=wrong; WRONG_RC=$?
check "a wrong password fails the build" '[ $WRONG_RC -ne 0 ]'
check "... and signs nothing" '! signed "$PROGRAM64" && ! signed "$PROGRAM32"'
dist SIGN_PFX="$OUT/signing.pfx" SIGN_PASS=throw-away; SIGNED_RC=$?
grep '^sign-program:' "$OUT/dist.out"
check "make dist signed: exit code 0" '[ $SIGNED_RC -eq 0 ]'
check "make dist signed does not call the programs unsigned" '! grep -q "not signed" "$OUT/dist.out"'
"$EXTRACT" "$BUILD/dist/QVRFileCleaner.exe" BINARY 131 "$OUT/carried.exe"
check "the carried program is the signed 64-bit program" 'cmp -s "$OUT/carried.exe" "$BUILD/dist/QVRFileCleanerX64.exe"'
for program in "$BUILD/dist/QVRFileCleaner.exe" "$BUILD/dist/QVRFileCleanerX64.exe" "$OUT/carried.exe"; do
  name=${program#$BUILD/}
  check "$name verifies against the certificate's CA" 'verifies "$program" "$OUT/ca.pem" || { cat "$OUT/verify.out"; false; }'
  check "$name does not verify against another CA" '! verifies "$program" "$OUT/other-ca.pem"'
  check "$name with a byte changed does not verify" \
    't=$(tampered "$program") && ! cmp -s "$t" "$program" && ! verifies "$t" "$OUT/ca.pem"'
done

echo "== make dist, unsigned =="
dist; UNSIGNED_RC=$?
check "make dist unsigned: exit code 0" '[ $UNSIGNED_RC -eq 0 ]'
check "make dist unsigned says so in one line" '[ "$(grep -c "not signed" "$OUT/dist.out")" -eq 1 ]'
"$EXTRACT" "$BUILD/dist/QVRFileCleaner.exe" BINARY 131 "$OUT/carried.exe"
check "the programs and the carried copy carry no signature" \
  '! signed "$BUILD/dist/QVRFileCleaner.exe" && ! signed "$BUILD/dist/QVRFileCleanerX64.exe" && ! signed "$OUT/carried.exe"'
check "the carried program is the 64-bit program" 'cmp -s "$OUT/carried.exe" "$BUILD/dist/QVRFileCleanerX64.exe"'

echo "== make release =="
make -C "$ROOT" --no-print-directory release SIGN_PFX= >"$OUT/release.out" 2>&1; RELEASE_RC=$?
grep '^release:' "$OUT/release.out"
ZIP=$BUILD/release/QVRFileCleaner-$VERSION.zip
check "make release: exit code 0, the archive named with the version $VERSION" '[ $RELEASE_RC -eq 0 ] && [ -f "$ZIP" ]'
check "the archive's SHA256SUMS holds it" '(cd "$BUILD/release" && sha256sum --quiet -c SHA256SUMS)'
mkdir -p "$OUT/unpacked" && unzip -q "$ZIP" -d "$OUT/unpacked"
TOP=$OUT/unpacked/QVRFileCleaner-$VERSION
check "the archive holds exactly the programs, the texts and SHA256SUMS" \
  '[ "$(cd "$OUT/unpacked" && find . -type f | LC_ALL=C sort | tr "\n" " ")" = "./QVRFileCleaner-$VERSION/LICENSE.txt ./QVRFileCleaner-$VERSION/QVRFileCleaner.exe ./QVRFileCleaner-$VERSION/QVRFileCleanerX64.exe ./QVRFileCleaner-$VERSION/README.md ./QVRFileCleaner-$VERSION/SHA256SUMS ./QVRFileCleaner-$VERSION/THIRD-PARTY-NOTICES.txt ./QVRFileCleaner-$VERSION/docs/deploy.md " ]'
check "its SHA256SUMS holds every other file" \
  '(cd "$TOP" && sha256sum --quiet -c SHA256SUMS) && [ "$(wc -l <"$TOP/SHA256SUMS")" -eq 6 ]'
check "its programs are the built ones" \
  'cmp -s "$TOP/QVRFileCleaner.exe" "$BUILD/dist/QVRFileCleaner.exe" && cmp -s "$TOP/QVRFileCleanerX64.exe" "$BUILD/dist/QVRFileCleanerX64.exe"'
check "its README is the user part, titled with the version" \
  '[ "$(head -1 "$TOP/README.md")" = "# Kestrovan Driver File Cleaner $VERSION" ] && grep -q "^## Command line (for IT admins)" "$TOP/README.md" && grep -q "^## What it is" "$TOP/README.md" && ! grep -q "^## Layout\|^## Performance\|^## Tests\|<!--" "$TOP/README.md"'
check "the release of unsigned programs says so" 'grep -q "not signed" "$OUT/release.out"'
first=$(sha256sum <"$ZIP")
make -C "$ROOT" --no-print-directory release SIGN_PFX= >/dev/null 2>&1
check "made twice, the archive is the same" '[ "$(sha256sum <"$ZIP")" = "$first" ]'

echo "== The deployment guide's jq example =="
# Run as the guide gives it, on a folder of reports: it lists the PCs with something left behind,
# not the clean ones nor those that only wait for a restart.
mkdir -p "$OUT/guide/reports"
report() {  # report NAME EXITCODE LEFTBEHIND LEFTFORRESTART
  printf '{"program":"Kestrovan Driver File Cleaner","version":"%s","computer":"%s","exitCode":%s,"actions":[],"leftBehind":%s,"leftForRestart":%s}\n' \
    "$VERSION" "$1" "$2" "$3" "$4" >"$OUT/guide/reports/$1.json"
}
report PC-7 2 '[{"kind":"file","target":"C:\\Windows\\twain_32\\S1500\\S1500.ds"},{"kind":"registry key","target":"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan"}]' '[]'
report PC-8 0 '[]' '[]'
report PC-9 3010 '[]' '[{"kind":"file","target":"C:\\Windows\\twain_32\\S1500\\S1500.ds"}]'
example=$(grep -m1 '^jq ' "$ROOT/docs/deploy.md")
listed=$(cd "$OUT/guide" && eval "$example")
expected=$'PC-7\t2\tC:\\Windows\\twain_32\\S1500\\S1500.ds; HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan'
check "the guide's jq example lists PC-7 and what it left, and no other PC" \
  '[ "$listed" = "$expected" ] || { echo "$listed"; false; }'

echo "$FAILS failed"
[ $FAILS -eq 0 ]
