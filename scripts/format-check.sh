#!/usr/bin/env bash
# Checks that every tracked C++ source is laid out as .clang-format says
# (Debian's clang-format), without changing anything; lists the files that
# differ and exits 1 if there are any. Generated files are left out.
#   scripts/format-check.sh --fix   formats those files in place instead
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format >/dev/null || bash scripts/setup.sh clang-format

generated=(mandolin/ExcitationTables.cpp tests/mandolin/ExcitationTablePins.h play/MandolinTuningTable.cpp play/BowedTuningTable.cpp)
files=()
while IFS= read -r f; do
  skip=0
  for g in "${generated[@]}"; do [ "$f" = "$g" ] && skip=1; done
  [ $skip -eq 0 ] && files+=("$f")
done < <(git ls-files '*.h' '*.cpp')

if [ "${1:-}" = "--fix" ]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi

differ=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror --style=file "$f" >/dev/null 2>&1 || differ+=("$f")
done
if ((${#differ[@]})); then
  printf 'format: not as .clang-format lays it out: %s\n' "${differ[@]}" >&2
  echo "format: scripts/format-check.sh --fix formats them" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format lays them out"
