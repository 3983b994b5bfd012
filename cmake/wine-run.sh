#!/usr/bin/env bash
# Runs one cross-built program under Wine: the emulator through which ctest
# lists and runs the Windows build's tests.
#
# Now and then Wine fails to start a program at all: it exits with an error
# having written nothing, neither on standard output nor on standard error,
# and a test program that never reached main would fail the whole run with
# no word of why. Such a start is tried again, at most twice, and said so on
# standard error; the last try runs with Wine's error channel open, so that a
# program that never starts leaves Wine's reason behind. A program that wrote
# anything, its own failures included, keeps its output and exit status.
set -uo pipefail
wine=${WINE:-/usr/lib/wine/wine64}
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
tries=3
for try in $(seq 1 "$tries"); do
  if [ "$try" -eq "$tries" ]; then
    WINEDEBUG=err+all "$wine" "$@" >"$out" 2>"$err"
  else
    "$wine" "$@" >"$out" 2>"$err"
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
