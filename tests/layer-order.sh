#!/bin/bash
# Every #include of the engine, the platform seam and its implementations must point down the layers
# (docs/developing.md draws them). A folder may include its own files and any layer below it, never
# one above; the programs and the dialog (app/, ui/) stand on top and may include anything but tests.
# Prints each include that runs against the layers and fails when there is one.
set -u
cd "$(dirname "$0")/.."

# The engine's folders, lowest first.
engine_layers=(formats run safety backup targets records stages restore pipeline)

# Rank of a file or include target (path relative to the tree): the seam is 0, the platform's
# implementations 1, the engine's folders 10 and up in the order above, the programs 100.
rank() {
  local path=$1
  case $path in
    platform/sim/* | platform/win32/*) echo 2 ;;
    platform/preview/* | platform/measure/*) echo 1 ;;
    platform/*/*) echo 999 ;;  # a platform folder no rule knows of yet
    platform/*) echo 0 ;;
    engine/*/*)
      local folder=${path#engine/}
      folder=${folder%%/*}
      local i
      for i in "${!engine_layers[@]}"; do
        if [ "${engine_layers[$i]}" = "$folder" ]; then
          echo $((10 + i))
          return
        fi
      done
      echo 999 ;;
    engine/*) echo 999 ;;  # the engine's files live in its folders
    resources/*) echo 0 ;;  # the version numbers, plain data
    app/* | ui/*) echo 100 ;;
    *) echo 999 ;;
  esac
}

bad=0
while IFS= read -r file; do
  from=$(rank "$file")
  if [ "$from" = 999 ]; then
    echo "$file: in no layer"
    bad=1
    continue
  fi
  while IFS=: read -r line target; do
    to=$(rank "$target")
    ok=1
    if [ "$to" = 999 ]; then
      ok=0
    elif [ "$from" -ge 100 ]; then
      ok=1
    elif [ "$to" -gt "$from" ]; then
      ok=0
    elif [ "$from" = 2 ] && [ "$to" = 2 ] && [ "${file%/*}" != "${target%/*}" ]; then
      ok=0  # the simulated and the real machine never include each other
    elif [ "$from" -ge 10 ] && [ "$to" = 2 ]; then
      ok=0  # the engine reaches a machine only through the seam
    elif [ "$from" -ge 10 ] && [ "$to" -ge 10 ] && [ "$to" -eq "$from" ] && [ "${file%/*}" != "${target%/*}" ]; then
      ok=0
    fi
    if [ "$ok" = 0 ]; then
      echo "$file:$line: includes $target"
      bad=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z]+/' "$file" |
           sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/')
done < <(find engine platform -name '*.h' -o -name '*.cpp' | sort)
exit $bad
