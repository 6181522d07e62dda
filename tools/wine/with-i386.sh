#!/usr/bin/env bash
# Runs a command where 32-bit Linux programs start, Wine's 32-bit loader among them. Where the
# kernel runs them itself the command runs as it is. Where it does not (some hypervisors allow
# 64-bit user code only), the command runs in a private user and mount namespace whose own
# binfmt_misc hands i386 ELF files to qemu-i386 (tools/wine/fetch-qemu.sh); nothing outside the
# namespace changes. Kernels from 6.7 on give each user namespace its own binfmt_misc.
#   with-i386.sh COMMAND [ARGS...]
#   with-i386.sh --check     exit 0 when 32-bit programs can run one way or the other
#   with-i386.sh --how       prints "direct", "qemu" or "none"
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
qemu=${KDC_QEMU_I386:-$root/build/qemu/qemu-i386}
# qemu's own registration for i386 ELF executables (magic and mask as its binfmt.d file gives
# them); "F" opens qemu now, so the namespace needs no path to it later.
magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\xfc\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# Replaces the calling shell (or subshell) with COMMAND inside a new namespace, so the caller's
# process ID is the command's.
in_namespace() {
  exec unshare --user --map-root-user --mount /bin/sh -c '
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null &&
    printf "%s" ":kdc-i386:M::$1:$2:$3:F" >/proc/sys/fs/binfmt_misc/register 2>/dev/null ||
      { echo "with-i386: cannot register qemu-i386 in a private binfmt_misc" >&2; exit 126; }
    shift 3
    exec "$@"' sh "$magic" "$mask" "$qemu" "$@"
}

how() {
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then echo direct
  elif [ -x "$qemu" ] && (in_namespace /usr/lib/wine/wine --version) >/dev/null 2>&1; then echo qemu
  else echo none; fi
}

case ${1:-} in
  --how) how; exit 0 ;;
  --check) [ "$(how)" != none ]; exit ;;
esac
if /usr/lib/wine/wine --version >/dev/null 2>&1 || [ ! -x "$qemu" ]; then
  exec "$@"
fi
in_namespace "$@"
