#!/usr/bin/env bash
# Checks that includes point one way (ARCHITECTURE.md): host/ includes only
# host/; elements/ only elements/ and host/; an instrument folder only itself,
# elements/ and host/; the two host API implementations (standin/, pd/) only
# themselves and host/ (standin/ also facts/, which maxhost info describes
# the instruments from; pd/ also play/, for its note objects); the playing
# layer (play/) itself, facts/ and host/; the LV2 adapter (lv2/) itself,
# play/, host/ and facts/.
# Prints each include that breaks the rule and exits 1 if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

instruments=(mandolin dripple bowed)
status=0

# check FOLDER ALLOWED...: every #include "a/b.h" in FOLDER names an allowed
# folder (includes without a folder are the folder's own, or the standard
# library's in angle brackets).
check() {
  local folder=$1
  shift
  local allowed=" $* "
  while IFS= read -r line; do
    local file=${line%%:*}
    local target
    target=$(sed -n 's/.*#include "\([^"]*\)".*/\1/p' <<<"${line#*:}")
    case $target in
      */*) ;;
      *) continue ;;
    esac
    local top=${target%%/*}
    if [[ $allowed != *" $top "* ]]; then
      echo "layout: $file includes $target ($folder/ may include: $*)" >&2
      status=1
    fi
  done < <(grep -rn '#include "' "$folder" --include='*.h' --include='*.cpp' || true)
}

check host host
check elements elements host
for i in "${instruments[@]}"; do check "$i" "$i" elements host; done
check standin standin host facts
check pd pd host play
check facts facts
check play play facts host
check lv2 lv2 play host facts

[ $status -eq 0 ] && echo "layout: includes point one way"
exit $status
