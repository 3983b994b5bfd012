#!/usr/bin/env bash
# Builds the project and renders every example score, whole, to
# out/NAME.wav (and every MIDI phrase examples/NAME.midi through the LV2
# plug-in NAME to out/NAME-lv2.wav), with a spectrogram out/NAME.png of each where sox is
# available. The spectrogram is drawn from a copy normalised to -1 dBFS
# (sox clips float samples beyond full scale as it reads them, and dripple~
# peaks far above it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DINSTRUMENTS_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"

mkdir -p out
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for score in examples/*.score; do
  name=$(basename "$score" .score)
  object="${name%%-*}~"          # mandolin.score and mandolin-*.score play mandolin~
  echo "demo: $score -> out/$name.wav ($object)" >&2
  build/bin/maxhost render "$object" "$score" -o "out/$name.wav" 2> >(tee "$work/$name.log" >&2)
  wait  # for tee
  if command -v sox >/dev/null; then
    # The loudest outlet's peak, from the host's "outlet J: peak P (L dBFS)" lines.
    loudest=$(sed -n 's/^maxhost: outlet [0-9]*: peak [^ ]* (\([-+0-9.]*\) dBFS).*/\1/p' "$work/$name.log" | sort -g | tail -1)
    if [ -n "$loudest" ]; then
      gain=$(awk -v l="$loudest" 'BEGIN { printf "%.4f", -1 - l }')
      build/bin/maxhost render "$object" "$score" --quiet --gain "$gain" -o "$work/$name.wav" 2>/dev/null
      sox "$work/$name.wav" -n spectrogram -t "$name (normalised to -1 dBFS)" -o "out/$name.png"
    else
      sox "out/$name.wav" -n spectrogram -t "$name" -o "out/$name.png"
    fi
  fi
done
# The LV2 plug-ins, played from MIDI phrases (examples/*.midi) through the
# offline LV2 host, where the build made them.
if [ -x build/bin/lv2render ] && [ -d build/lv2/physical-instruments.lv2 ]; then
  for events in examples/*.midi; do
    name=$(basename "$events" .midi)
    echo "demo: $events -> out/$name-lv2.wav (the $name plug-in)" >&2
    build/bin/lv2render --bundle build/lv2/physical-instruments.lv2 \
      "http://physical-instruments.example/lv2/$name" "$events" -o "out/$name-lv2.wav"
    if command -v sox >/dev/null; then
      sox "out/$name-lv2.wav" -n spectrogram -t "$name (LV2 plug-in)" -o "out/$name-lv2.png"
    fi
  done
fi
ls -l out
