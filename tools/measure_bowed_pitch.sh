#!/bin/sh
# Measures the pitch bowed~ sounds at a set of frequency-inlet values: renders
# each note with the default inlets through maxhost, tracks it with
# aubiopitch (Debian package aubio-tools) and prints inlet Hz, the median
# sounding Hz after the attack, and their ratio.
#
# usage: tools/measure_bowed_pitch.sh [BUILD_DIR] [FREQUENCY...]
#   BUILD_DIR defaults to build; extra arguments replace the default list.
#   MEASURE_EXTRA='4: 0.0' adds a score line to every note (here: vibrato off).
set -eu

build=${1:-build}
[ $# -gt 0 ] && shift
maxhost="$build/bin/maxhost"
[ -x "$maxhost" ] || { echo "no $maxhost; build the project first" >&2; exit 2; }
command -v aubiopitch >/dev/null || { echo "aubiopitch not found (apt-get install aubio-tools)" >&2; exit 2; }

frequencies=${*:-"110 196 262 330 392 440 523 659 784 880 1047 1318 1760"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%10s %12s %7s\n' "inlet Hz" "sounding Hz" "ratio"
for f in $frequencies; do
  {
    echo "0 5: $f.0"
    [ -n "${MEASURE_EXTRA:-}" ] && echo "0 ${MEASURE_EXTRA}"
  } >"$work/note.score"
  "$maxhost" render bowed~ "$work/note.score" --length 3s --quiet -o "$work/note.wav"
  # Frames after the first second, median of the tracker's estimates.
  aubiopitch -i "$work/note.wav" 2>/dev/null |
    awk '$1 >= 1.0 && $2 > 0 { print $2 }' | sort -g |
    awk -v f="$f" '{ v[NR] = $1 }
      END { if (NR == 0) { printf "%10s %12s %7s\n", f, "none", "-"; exit }
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%10s %12.1f %7.3f\n", f, m, m / f }'
done
