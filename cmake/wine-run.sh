#!/usr/bin/env bash
# Runs one cross-built program under Wine: the emulator through which ctest
# lists and runs the Windows build's tests.
#
# Now and then Wine fails to start a program at all: it exits with an error
# having written nothing, and a test program that never reached main would
# fail the whole run with no word of why. Such a start is tried again, at
# most twice, and said so on standard error; the last try runs with Wine's
# error channel open, so that a program that never starts leaves Wine's
# reason behind. A program that wrote anything, its own failures included,
# keeps its output and exit status.
#
# The output is held until the program ends. ctest reads a test's two
# streams as one, so they are kept as one, in the order written; only a
# listing of the tests (--gtest_list_tests), which ctest parses, keeps
# standard error apart.
set -uo pipefail
wine=${WINE:-/usr/lib/wine/wine64}
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
listing=0
for arg in "$@"; do
  [ "$arg" = --gtest_list_tests ] && listing=1
done
tries=3
for try in $(seq 1 "$tries"); do
  if [ "$try" -lt "$tries" ]; then debug=${WINEDEBUG:-}; else debug=err+all; fi
  if [ "$listing" -eq 1 ]; then
    WINEDEBUG=$debug "$wine" "$@" >"$out" 2>"$err"
  else
    WINEDEBUG=$debug "$wine" "$@" >"$out" 2>&1
  fi
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$try" -eq "$tries" ]; then
    break
  fi
  echo "wine-run: $1 exited with status $status before writing anything (try $try of $tries); starting it again" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
