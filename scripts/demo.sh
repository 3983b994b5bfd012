#!/usr/bin/env bash
# Builds the project and renders every example score to out/NAME.wav, with a
# spectrogram out/NAME.png of each where sox is available.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DINSTRUMENTS_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"

mkdir -p out
for score in examples/*.score; do
  name=$(basename "$score" .score)
  object="${name%%-*}~"          # mandolin.score and mandolin-*.score play mandolin~
  echo "demo: $score -> out/$name.wav ($object)" >&2
  build/bin/maxhost render "$object" "$score" --length 10s -o "out/$name.wav"
  if command -v sox >/dev/null; then
    sox "out/$name.wav" -n spectrogram -t "$name" -o "out/$name.png"
  fi
done
ls -l out
