#!/usr/bin/env bash
# Whether the 32-bit Wine loader can run here. Some virtual machines' kernels run no 32-bit Linux
# program at all, and then no 32-bit Windows program can run under Wine either.
/usr/lib/wine/wine --version >/dev/null 2>&1
