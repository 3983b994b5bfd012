#!/bin/bash
# Renders 6- and 16-note chords at velocity 127 through the LV2 plug-ins and
# runs the output limiter over them offline, with no headroom and with the
# voices' headroom given (dB, default -6).
#   tools/measure_limiter.sh [BUILD_DIR] [HEADROOM_DB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
headroom=${2:--6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -std=c++20 -O2 -I"$root" "$root/tools/measure_limiter.cpp" -o "$work/measure_limiter"
declare -A chords=([c6]="48 52 55 60 64 67" [close6]="60 62 64 65 67 69" [c16]="$(seq -s ' ' 40 3 85)")
for instrument in mandolin bowed; do
  for name in "${!chords[@]}"; do
    events="$work/$instrument-$name.events"
    : >"$events"
    for n in ${chords[$name]}; do echo "0 on $n 127" >>"$events"; done
    for n in ${chords[$name]}; do echo "2 off $n" >>"$events"; done
    "$build/bin/lv2render" "http://physical-instruments.example/lv2/$instrument" "$events" \
      --bundle "$build/lv2/physical-instruments.lv2" -o "$work/$instrument-$name.wav" --length 4 --quiet 2>/dev/null &
  done
done
wait
echo "no headroom:"
"$work/measure_limiter" "$work"/*.wav
echo "voices at $headroom dB:"
"$work/measure_limiter" --headroom "$headroom" "$work"/*.wav
