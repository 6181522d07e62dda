#!/usr/bin/env bash
# Puts a static qemu-i386 at build/qemu/qemu-i386 for machines whose kernel runs no 32-bit Linux
# program (with-i386.sh uses it). It comes from the qemu-user package of the backports suite of
# the Debian archive this machine's apt already uses: read through a private apt configuration, so
# nothing is added to the machine's sources and nothing is installed or registered system-wide.
# Bookworm's own qemu 7.2 is far too slow for Wine's 32-bit loader. Idempotent.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dest=$root/build/qemu/qemu-i386
[ -x "$dest" ] && exit 0

. /etc/os-release
codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
# The archive's address as the machine's own sources name it (never written into the tree).
archive=$(apt-get indextargets --format '$(TARGET_OF) $(LABEL) $(CODENAME) $(REPO_URI)' 2>/dev/null |
          awk -v c="$codename" '$1 == "deb" && $2 == "Debian" && $3 == c { print $4; exit }')
[ -n "$archive" ] || { echo "fetch-qemu: no Debian archive for $codename in the apt sources" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/state/lists/partial "$work"/cache/archives/partial "$work"/parts "$work"/prefs
touch "$work/state/status"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive $codename-backports main" >"$work/sources.list"
# The backports index is signed with a short validity window; the signature itself is still checked.
cat >"$work/apt.conf" <<CONF
Dir::State "$work/state";
Dir::State::status "$work/state/status";
Dir::Cache "$work/cache";
Dir::Etc::SourceList "$work/sources.list";
Dir::Etc::SourceParts "$work/parts";
Dir::Etc::PreferencesParts "$work/prefs";
APT::Architecture "amd64";
APT::Architectures { "amd64"; };
Acquire::Languages "none";
Acquire::Check-Valid-Until "false";
APT::Sandbox::User "root";
CONF
export APT_CONFIG=$work/apt.conf
apt-get update -qq
(cd "$work" && apt-get download -qq "qemu-user/$codename-backports")
mkdir -p "$work/x" "$(dirname "$dest")"
dpkg-deb --fsys-tarfile "$work"/qemu-user_*.deb | tar -x -C "$work/x" ./usr/bin/qemu-i386
install -m 0755 "$work/x/usr/bin/qemu-i386" "$dest"
echo "fetch-qemu: $("$dest" --version | head -1) at $dest"
