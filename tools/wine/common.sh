# Shared Wine settings for tests, the demo and the benchmarks. Source it; it defines
# kdc_wine_template (makes the template prefix once) and kdc_wine_new_prefix (a fresh copy).
KDC_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
KDC_WINE_DIR=${KDC_WINE_DIR:-$KDC_ROOT/build/wine}
export HOME=$KDC_WINE_DIR/home
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
export WINEARCH=${WINEARCH:-win64}
mkdir -p "$HOME"
# Wine through its own wrapper (the loader of WINEARCH, where 32-bit programs can start), never
# /usr/bin/wine, whose script may pick a 32-bit loader the kernel cannot run. The server is started
# outside any namespace: it must be able to reach every process of the prefix, wherever it runs.
WINE=$KDC_ROOT/tools/wine/wine
WINESERVER=/usr/lib/wine/wineserver64

KDC_WINE_TEMPLATE=$KDC_WINE_DIR/template-$WINEARCH

kdc_wine_template() {
  # One template per architecture, made once under a lock so parallel tests wait for it.
  mkdir -p "$KDC_WINE_DIR"
  (
    flock 9
    if [ ! -f "$KDC_WINE_TEMPLATE/.ready" ]; then
      rm -rf "$KDC_WINE_TEMPLATE"
      export WINEPREFIX=$KDC_WINE_TEMPLATE
      # Made where 32-bit programs can start: a 64-bit prefix made elsewhere has an empty syswow64.
      mkdir -p "$KDC_WINE_TEMPLATE"
      "$WINESERVER" -p5
      "$WINE" wineboot.exe --init >/dev/null 2>&1
      "$WINE" winecfg.exe -v win10 >/dev/null 2>&1
      "$WINE" reg.exe add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      "$WINESERVER" -w
      touch "$KDC_WINE_TEMPLATE/.ready"
    fi
  ) 9>"$KDC_WINE_DIR/.template-$WINEARCH.lock"
}

# Prints the path of a new prefix copied from the template.
kdc_wine_new_prefix() {
  kdc_wine_template
  local prefix
  prefix=$(mktemp -d "$KDC_WINE_DIR/prefix.XXXXXX")
  cp -a "$KDC_WINE_TEMPLATE/." "$prefix/"
  echo "$prefix"
}

# Ends every process of a prefix and removes it.
kdc_wine_drop_prefix() {
  local prefix=$1
  WINEPREFIX=$prefix "$WINESERVER" -k >/dev/null 2>&1 || true
  WINEPREFIX=$prefix "$WINESERVER" -w >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
