# The sample installation of the maker's software in a Wine prefix. Source it with WINE,
# WINEPREFIX, KDC_ROOT set; call kdc_sample_install <work folder> <model codes...>.
# It also writes <work>/must-go and <work>/must-stay: one line per target, "file <unix path>",
# "key <registry path>", "product <display name>" or "device <interface path>", each tagged with
# the layers that must have landed for it to go ("files+registry": both).

kdc_c() { echo "$WINEPREFIX/drive_c"; }

# kdc_put <layer> <must-go|must-stay> <path under drive_c>: a small file, recorded in the list.
kdc_put() {
  local layer=$1 list=$2 rel=$3 path
  path="$(kdc_c)/$rel"
  mkdir -p "$(dirname "$path")"
  printf 'sample %s\r\n' "$rel" >"$path"
  echo "$layer file $path" >>"$KDC_WORK/$list"
}

kdc_msi() {  # kdc_msi <name> <version> <publisher> <file under ProgramFilesFolder>...
  local name=$1 version=$2 publisher=$3; shift 3
  local dir="$KDC_WORK/msi/${name// /_}"
  mkdir -p "$dir"
  "$KDC_ROOT/tests/fixtures/msi/build-msi.sh" "$dir/p.msi" --name "$name" --version "$version" \
    --publisher "$publisher" "$@" 2>/dev/null || { echo "wixl failed for $name" >&2; return 1; }
  timeout 120 "$WINE" msiexec.exe /i "$(winepath_w "$dir/p.msi")" /qn >/dev/null 2>&1
}

# kdc_inf <must-go|must-stay> <oemN.inf> <provider> <hardware id> [utf16]: a published driver
# package in the Windows INF folder, under the name Windows gives it (Wine 8's SetupCopyOEMInfW
# would keep the original name, so the file is placed there directly).
kdc_inf() {
  local list=$1 path="$(kdc_c)/windows/inf/$2" text
  printf -v text '[Version]\r\nSignature="$Windows NT$"\r\nClass=Image\r\nProvider=%%Mfg%%\r\n\r\n[Manufacturer]\r\n%%Mfg%%=Models,NTamd64\r\n\r\n[Models.NTamd64]\r\n"Scanner"=Install, %s\r\n\r\n[Install]\r\n\r\n[Strings]\r\nMfg="%s"\r\n' "$4" "$3"
  mkdir -p "$(dirname "$path")"
  if [ "${5:-}" = utf16 ]; then
    { printf '\xff\xfe'; printf '%s' "$text" | iconv -f UTF-8 -t UTF-16LE; } >"$path"
  else
    printf '%s' "$text" >"$path"
  fi
  echo "packages file $path" >>"$KDC_WORK/$list"
}

winepath_w() { echo "Z:${1//\//\\}"; }

kdc_sample_install() {
  KDC_WORK=$1; shift
  local models=("$@") user pf86="Program Files (x86)" m
  : >"$KDC_WORK/must-go"; : >"$KDC_WORK/must-stay"
  user=$(ls "$(kdc_c)/users" | grep -v Public | head -1)
  local local_="users/$user/AppData/Local" roaming="users/$user/AppData/Roaming"

  # Windows Installer products: each qualifying one brings its model folder with the driver
  # information file that makes it an installed model.
  for m in "${models[@]}"; do
    kdc_msi "Kestrovan $m Driver" 4.1.0 "Kestrovan, Inc." "Kestrovan/$m/Drivers/$m.inf" \
      "Kestrovan/$m/Drivers/${m}_CI.cab" "Kestrovan/$m/${m}Twds.dll" "Kestrovan/$m/${m}Tw.bin" \
      "Kestrovan/$m/${m}Ui.dll" "Kestrovan/$m/${m}Lc.dll" "Kestrovan/$m/${m}R.dll" "Kestrovan/$m/KvScanUtil.exe"
    echo "products product Kestrovan $m Driver" >>"$KDC_WORK/must-go"
    echo "products file $(kdc_c)/$pf86/Kestrovan/$m/Drivers/$m.inf" >>"$KDC_WORK/must-go"
    # Leftovers the installer does not own.
    kdc_put files must-go "$pf86/Kestrovan/$m/Tp$m.dll"
    kdc_put files must-go "$pf86/Kestrovan/$m/ColorMatch.xml"
    kdc_put files must-go "$pf86/Kestrovan/$m/${m}Lc.dll.b"
    kdc_put files must-go "$pf86/Kestrovan/$m/${m}Tw_0003_1.exe"
    kdc_put files must-go "$pf86/Common Files/Kestrovan/Common/$m/KvModel.dll"
    kdc_put files must-go "windows/twain_32/$m/${m}ds.ds"
    kdc_put files must-go "windows/twain_32/$m/Lang/en.dll"
    kdc_put files must-go "windows/twain_64/$m/${m}ds.ds"
    kdc_put files must-go "windows/system32/$m.dll"
    kdc_put files must-go "windows/system32/${m}WIAT.dll"
    kdc_put files must-go "windows/syswow64/${m}CI.dll"
    kdc_put files must-go "windows/syswow64/$m.drv"
  done
  kdc_msi "Tapwise 4.0" 4.0.2 "KESTROVAN CORP." "Kestrovan/Tapwise 4.0/Tapwise.exe" \
    "Kestrovan/Tapwise 4.0/TpCore.dll" "Kestrovan/Tapwise 4.0/TpConfig.ini"
  echo "products product Tapwise 4.0" >>"$KDC_WORK/must-go"
  # Products that must stay: too old, and another maker's.
  kdc_msi "Kestrovan Scan Utility" 3.9.0 "Kestrovan, Inc." "Kestrovan Scan Utility/readme.txt"
  echo "products product Kestrovan Scan Utility" >>"$KDC_WORK/must-stay"
  kdc_msi "Lumen Photo Viewer" 5.0.0 "Lumen Software" "Lumen/viewer.txt"
  echo "products product Lumen Photo Viewer" >>"$KDC_WORK/must-stay"

  # A model only the built-in model-code table knows.
  kdc_put files must-go "windows/system32/S1200.dll"
  kdc_put files must-go "windows/twain_32/S1200/S1200ds.ds"

  # The button manager, its profiles (named after the installed products), shared libraries, toolkit libraries and data folders.
  kdc_put files must-go "$pf86/Kestrovan/Tapwise 4.0/TWMONEX.exe"
  kdc_put files must-go "$pf86/Kestrovan/Tapwise 4.0/TpReadme.txt"
  kdc_put files must-go "$pf86/Kestrovan/Tapwise 4.0/Help/index.htm"
  kdc_put files must-go "$pf86/Kestrovan/Tapwise 4.0/Profiles/Default/buttons.tpf"
  kdc_put products+files must-go "$pf86/Kestrovan/Tapwise 4.0/Kestrovan ${models[0]}/index.htm"
  kdc_put products+files must-go "$pf86/Kestrovan/Tapwise 4.0/Kestrovan ${models[0]}/front.png"
  kdc_put products+files must-go "$pf86/Kestrovan/Tapwise 4.0/Profiles/Kestrovan ${models[0]}.tpf"
  kdc_put files must-go "Program Files/Common Files/Kestrovan/KvCore.dll"
  kdc_put files must-go "Program Files/Common Files/Kestrovan/KvReadme.txt"
  kdc_put files must-go "$pf86/Common Files/Kestrovan/KvImage.dll"
  kdc_put files must-go "windows/system32/kvgui32.dll"
  kdc_put files must-go "windows/syswow64/kvguictl.dll"
  kdc_put files must-go "$local_/Kestrovan/TWAIN/${models[0]}/settings.ini"
  kdc_put files must-go "$roaming/Kestrovan/Tapwise 4/user.tpf"
  kdc_put files must-go "$roaming/Kestrovan/Tethermap 4.0/map.dat"
  kdc_put files must-go "ProgramData/Kestrovan/Corvane 4100/cal/white.dat"
  kdc_put files must-go "ProgramData/Kestrovan/Kestrovan QS/queue.dat"

  # Things that look alike and must stay.
  kdc_put files must-stay "$pf86/Kestrovan/NotAModel/notes.txt"
  kdc_put files must-stay "windows/system32/KF1100.dll"
  kdc_put files must-stay "ProgramData/Kestrovan/Settings/keep.ini"
  kdc_put files must-stay "$local_/Kestrovan/Other/keep.ini"
  kdc_put files must-stay "$pf86/Lumen/own.txt"

  # Published driver packages: the maker's (UTF-16, as Windows writes many) and another maker's.
  kdc_inf must-go oem7.inf "Kestrovan, Inc." 'USB\VID_09C5&PID_0110' utf16
  kdc_inf must-stay oem8.inf "Lumen Software" 'USB\VID_04A9&PID_1909'

  # Registry: the maker's keys for the machine (both views) and the user, and neighbours that stay.
  local reg="$KDC_WORK/sample.reg" k layer
  {
    echo 'REGEDIT4'
    for root in 'HKEY_LOCAL_MACHINE\SOFTWARE\Kestrovan' 'HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Kestrovan' \
                'HKEY_USERS\S-1-5-21-0-0-0-1000\SOFTWARE\Kestrovan'; do
      for k in CommonFiles Pagevault "Tapwise 4.0" "${models[@]}" S1200; do
        printf '[%s\\%s]\n"Installed"=dword:00000001\n' "$root" "$k"
        # Model keys are listed from the model folders and the model-code table: the file layer.
        case $k in CommonFiles | Pagevault | "Tapwise 4.0") layer=registry ;; *) layer=files+registry ;; esac
        echo "$layer key $root\\$k" >>"$KDC_WORK/must-go"
      done
      printf '[%s\\KeepMe]\n"Keep"="yes"\n' "$root"
      echo "registry key $root\\KeepMe" >>"$KDC_WORK/must-stay"
    done
    printf '[HKEY_USERS\\S-1-5-21-0-0-0-1000\\SOFTWARE\\Kestrovan\\Folioline]\n"Line"="yes"\n'
    printf '[HKEY_USERS\\S-1-5-21-0-0-0-1000\\SOFTWARE\\Corvane\\Flicker]\n"Line"="yes"\n'
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Lumen\\Viewer]\n"Keep"="yes"\n'
  } >"$reg"
  echo 'registry key HKEY_USERS\S-1-5-21-0-0-0-1000\SOFTWARE\Kestrovan\Folioline' >>"$KDC_WORK/must-go"
  echo 'registry key HKEY_USERS\S-1-5-21-0-0-0-1000\SOFTWARE\Corvane\Flicker' >>"$KDC_WORK/must-go"
  echo 'registry key HKEY_LOCAL_MACHINE\SOFTWARE\Lumen\Viewer' >>"$KDC_WORK/must-stay"
  timeout 60 "$WINE" regedit.exe /S "$(winepath_w "$reg")" >/dev/null 2>&1

  # Image-class USB devices: two of the maker's scanners (one unplugged long ago: interfaces of
  # absent devices count too) and another maker's camera.
  timeout 60 "$WINE" "$(winepath_w "$KDC_ROOT/build/win64/e2e_devices.exe")" add 'USB\VID_09C5&PID_0110\KDC0001' \
    'USB\VID_09c5&PID_0210\KDC0002' 'USB\VID_1234&PID_0001\OTHER01' >/dev/null 2>&1
  kdc_read "the device list (sample)" kdc_read_devices "$KDC_WORK/sample.devices"
  while read -r path; do
    case ${path,,} in
      *vid_09c5*) echo "devices device $path" >>"$KDC_WORK/must-go" ;;
      *) echo "devices device $path" >>"$KDC_WORK/must-stay" ;;
    esac
  done <"$KDC_WORK/sample.devices"

  # Services and the monitor process, from small programs of the tests.
  local tools="$(kdc_c)/kdc-e2e"
  mkdir -p "$tools"
  cp "$KDC_ROOT/build/win64/e2e_service.exe" "$tools/"
  cp "$KDC_ROOT/build/win64/e2e_monitor.exe" "$(kdc_c)/$pf86/Kestrovan/Tapwise 4.0/TWMONEX.exe"
  timeout 60 "$WINE" sc.exe create TapwiseMonitor binPath= 'C:\kdc-e2e\e2e_service.exe' \
    DisplayName= "Tapwise 4.0 Monitor" start= demand >/dev/null 2>&1
  # The image-acquisition service is found by its service name, stisvc, whatever the display
  # language: Wine's own one runs the small service program here, so that it stops and starts.
  timeout 60 "$WINE" sc.exe config stisvc binPath= 'C:\kdc-e2e\e2e_service.exe' type= own start= demand >/dev/null 2>&1
  timeout 60 "$WINE" sc.exe start TapwiseMonitor >/dev/null 2>&1
  timeout 60 "$WINE" sc.exe start stisvc >/dev/null 2>&1
  "$WINE" "C:\\$pf86\\Kestrovan\\Tapwise 4.0\\TWMONEX.exe" >/dev/null 2>&1 &
  KDC_MONITOR_PID=$!
}

# kdc_packed <GUID without braces>: the packed form Windows Installer names its keys with.
kdc_packed() {
  local g=${1//-/} p i
  g=${g^^}
  p=$(printf '%s' "${g:0:8}" | rev)$(printf '%s' "${g:8:4}" | rev)$(printf '%s' "${g:12:4}" | rev)
  for ((i = 16; i < 32; i += 2)); do p+=${g:i+1:1}${g:i:1}; done
  echo "$p"
}

# kdc_broken_products <work folder>: entries of the maker's that no uninstaller can remove: a package
# whose cached copy and source are gone (msiexec /x answers 1612), an entry with a product code the
# installer does not know (1605), and the entry of a program of its own whose uninstaller is gone.
# Each must go; appended to the work folder's must-go list.
KDC_BETA_CODE=B7E4A1C2-3D5F-4E6A-8B9C-0D1E2F3A4B5C
KDC_ORPHAN_CODE=C0FFEE00-1234-4ABC-9DEF-0123456789AB
kdc_broken_products() {
  local work=$1 packed cached reg="$1/broken.reg"
  kdc_msi "Kestrovan Beta Tool" 4.5.0 "Kestrovan, Inc." --code "$KDC_BETA_CODE" "Kestrovan/Beta Tool/beta.txt"
  packed=$(kdc_packed "$KDC_BETA_CODE")
  kdc_read "the Beta Tool's installer data" kdc_export_key "$work/beta.reg" \
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\$packed\\InstallProperties"
  cached=$(iconv -f UTF-16LE -t UTF-8 "$work/beta.reg" | tr -d '\r' | sed -n 's/^"LocalPackage"="\(.*\)"$/\1/p' | sed 's/\\\\/\//g')
  [ -n "$cached" ] && [ -f "$(kdc_c)/${cached#?:/}" ] || { echo "HARNESS ERROR: no cached package of the Beta Tool" >&2; exit 3; }
  rm -f "$(kdc_c)/${cached#?:/}" "$work/msi/Kestrovan_Beta_Tool/p.msi"
  {
    echo 'REGEDIT4'
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{%s}]\n' "$KDC_ORPHAN_CODE"
    printf '"Publisher"="Kestrovan, Inc."\n"DisplayVersion"="4.2"\n"DisplayName"="Kestrovan Orphan Driver"\n'
    printf '"UninstallString"="MsiExec.exe /X{%s}"\n' "$KDC_ORPHAN_CODE"
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestrovanSharpline]\n'
    printf '"Publisher"="Kestrovan, Inc."\n"DisplayVersion"="4.3"\n"DisplayName"="Kestrovan Sharpline Driver"\n'
    printf '"UninstallString"="\\"C:\\\\Program Files (x86)\\\\Kestrovan\\\\Sharpline\\\\uninst.exe\\" /S"\n'
  } >"$reg"
  timeout 60 "$WINE" regedit.exe /S "$(winepath_w "$reg")" >/dev/null 2>&1
  for name in "Kestrovan Beta Tool" "Kestrovan Orphan Driver" "Kestrovan Sharpline Driver"; do
    echo "products product $name" >>"$work/must-go"
  done
}

# kdc_sample_install_32 <work folder>: a small installation on a 32-bit Windows (one Program Files
# folder, one system folder, one registry view), with lists as kdc_sample_install writes them.
kdc_sample_install_32() {
  KDC_WORK=$1
  : >"$KDC_WORK/must-go"; : >"$KDC_WORK/must-stay"
  kdc_msi "Kestrovan KF110 Driver" 4.1.0 "Kestrovan, Inc." "Kestrovan/KF110/Drivers/KF110.inf" \
    "Kestrovan/KF110/KF110Twds.dll" "Kestrovan/KF110/KvScanUtil.exe"
  echo "products file $(kdc_c)/Program Files/Kestrovan/KF110/Drivers/KF110.inf" >>"$KDC_WORK/must-go"
  kdc_put files must-go "Program Files/Kestrovan/KF110/TpKF110.dll"
  kdc_put files must-go "Program Files/Common Files/Kestrovan/Common/KF110/KvModel.dll"
  kdc_put files must-go "Program Files/Common Files/Kestrovan/KvCore.dll"
  kdc_put files must-go "windows/twain_32/KF110/KF110ds.ds"
  kdc_put files must-go "windows/system32/KF110.dll"
  kdc_put files must-stay "Program Files/Kestrovan/NotAModel/notes.txt"
  kdc_put files must-stay "windows/system32/KF1100.dll"
  local reg="$KDC_WORK/sample.reg"
  printf 'REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\KF110]\n"Installed"=dword:00000001\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\KeepMe]\n"Keep"="yes"\n' >"$reg"
  echo 'files+registry key HKEY_LOCAL_MACHINE\SOFTWARE\Kestrovan\KF110' >>"$KDC_WORK/must-go"
  echo 'registry key HKEY_LOCAL_MACHINE\SOFTWARE\Kestrovan\KeepMe' >>"$KDC_WORK/must-stay"
  timeout 60 "$WINE" regedit.exe /S "$(winepath_w "$reg")" >/dev/null 2>&1
}

# kdc_read <what> <command...>: one reading of the machine, tried three times. A reading that still
# fails (a helper that timed out or failed under load) is a harness error that names its cause and
# ends the scenario, never an item reported missing.
kdc_read() {
  local what=$1 try; shift
  for try in 1 2 3; do
    "$@" && return 0
    sleep $((try * 2))
  done
  echo "HARNESS ERROR: could not read $what (three tries; the machine may be overloaded)" >&2
  exit 3
}
kdc_export_key() {  # kdc_export_key <file> <key>: regedit's export, which must not be empty
  rm -f "$1"
  timeout 120 "$WINE" regedit.exe /E "$(winepath_w "$1")" "$2" >/dev/null 2>&1 && [ -s "$1" ]
}
kdc_read_devices() {  # kdc_read_devices <file>: the helper must finish and say it did
  local out
  out=$(timeout 120 "$WINE" "$(winepath_w "$KDC_ROOT/build/win64/e2e_devices.exe")" list 2>/dev/null) || return 1
  printf '%s\n' "$out" | tr -d '\r' | sed '/^$/d' >"$1"
}
kdc_read_services() {  # kdc_read_services <file>: both services must answer
  local out
  out=$({ timeout 60 "$WINE" sc.exe query TapwiseMonitor; timeout 60 "$WINE" sc.exe query stisvc; } 2>/dev/null |
        tr -d '\r' | awk '/SERVICE_NAME/ {n=$2} /STATE/ {print "service " n " " $4}')
  [ "$(printf '%s\n' "$out" | grep -c '^service ')" -eq 2 ] && printf '%s\n' "$out" >"$1"
}

# snapshot <name>: what of the sample exists now, into $OUT/<name>.state: files by path, keys and
# installed products from two registry exports, devices, the two services and the monitor process.
snapshot() {
  local name=$1
  kdc_read "the machine registry ($name)" kdc_export_key "$OUT/$name-hklm.reg" 'HKEY_LOCAL_MACHINE\SOFTWARE'
  kdc_read "the user registry ($name)" kdc_export_key "$OUT/$name-hku.reg" 'HKEY_USERS\S-1-5-21-0-0-0-1000\SOFTWARE'
  cat "$OUT/$name-hklm.reg" "$OUT/$name-hku.reg" | iconv -f UTF-16LE -t UTF-8 | tr -d '\r' >"$OUT/$name.reg"
  kdc_read "the device list ($name)" kdc_read_devices "$OUT/$name.devices"
  kdc_read "the services ($name)" kdc_read_services "$OUT/$name.services"
  : >"$OUT/$name.state"
  while read -r layer kind target; do
    case $kind in
      file) [ -e "$target" ] && echo "$kind $target" ;;
      key) grep -qixF "[$target]" "$OUT/$name.reg" && echo "$kind $target" ;;
      product) grep -qxF "\"DisplayName\"=\"$target\"" "$OUT/$name.reg" && echo "$kind $target" ;;
      device) grep -qxF "$target" "$OUT/$name.devices" && echo "$kind $target" ;;
    esac >>"$OUT/$name.state"
  done < <(cat "$OUT/must-go" "$OUT/must-stay")
  cat "$OUT/$name.services" >>"$OUT/$name.state"
  kill -0 "$KDC_MONITOR_PID" 2>/dev/null && echo "process TWMONEX.exe RUNNING" >>"$OUT/$name.state"
}

# kdc_grow_user_key <dir> <small values>: the current user's own maker key given as many small
# values and one of 1 MB beside them (its bytes (7i + 3) mod 256), as any user can make it.
kdc_grow_user_key() {
  local reg=$1/grow-user-key.reg
  awk -v n="$2" 'BEGIN {
    printf "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kestrovan\\Pagevault]\r\n"
    for (i = 0; i < n; i++) printf "\"Page%d\"=dword:%08x\r\n", i, i
    printf "\"Thumbnails\"=hex:"
    for (i = 0; i < 1048576; i++) {
      printf "%02x%s", (i * 7 + 3) % 256, (i + 1 < 1048576) ? "," : ""
      if (i % 24 == 23 && i + 1 < 1048576) printf "\\\r\n  "
    }
    printf "\r\n"
  }' >"$reg"
  timeout 600 "$WINE" reg.exe import "$(winepath_w "$reg")" >/dev/null 2>&1
}
