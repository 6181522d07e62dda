#!/usr/bin/env bash
# Signs a built program in place with Authenticode (Debian's osslsigncode) when SIGN_PFX names a
# PKCS#12 certificate file: SIGN_PASS is its password, SIGN_TIMESTAMP_URL an optional RFC 3161
# time-stamp server. Without SIGN_PFX the program stays unsigned, and a signature of an earlier
# signed build is taken off, so that no build passes off old signing as new.
# Usage: sign-program.sh PROGRAM.exe
set -euo pipefail
program=$1
# Beside the program: which certificate and time-stamp server signed it. The linker writing the
# program anew makes the program newer than this record, and unsigned.
record=$program.signature

wanted=""
if [ -n "${SIGN_PFX:-}" ]; then
  [ -r "$SIGN_PFX" ] || { echo "sign-program: SIGN_PFX=$SIGN_PFX cannot be read" >&2; exit 1; }
  wanted="$(sha256sum <"$SIGN_PFX" | cut -d' ' -f1) ${SIGN_TIMESTAMP_URL:-}"
fi
signedWith=""
if [ -f "$record" ] && [ ! "$program" -nt "$record" ]; then signedWith=$(cat "$record"); fi
[ "$wanted" = "$signedWith" ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program is replaced whole, with its own permissions, once the new file is complete.
replace() { chmod --reference="$program" "$1" && mv "$1" "$program"; }
if [ -n "$signedWith" ]; then
  osslsigncode remove-signature -in "$program" -out "$work/unsigned.exe" >/dev/null
  replace "$work/unsigned.exe"
fi
if [ -z "$wanted" ]; then
  rm -f "$record"
  echo "sign-program: $program: the signature of an earlier signed build was taken off"
  exit 0
fi

# The password goes through a file only this user can read, never the command line, which any
# user of the machine can list.
(umask 077 && printf '%s' "${SIGN_PASS:-}" >"$work/pass")
timestamp=()
[ -n "${SIGN_TIMESTAMP_URL:-}" ] && timestamp=(-ts "$SIGN_TIMESTAMP_URL")
osslsigncode sign -pkcs12 "$SIGN_PFX" -readpass "$work/pass" -h sha256 \
  -n "Kestrovan Driver File Cleaner" "${timestamp[@]}" -in "$program" -out "$work/signed.exe" >/dev/null
replace "$work/signed.exe"
echo "$wanted" >"$record"
echo "sign-program: $program signed"
