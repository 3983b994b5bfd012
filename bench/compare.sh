#!/usr/bin/env bash
# Side-by-side check of the working tree against an earlier revision.
#
#   bench/compare.sh REV            e.g. bench/compare.sh d6e0df7
#
# Builds REV (from git, into build-compare/REV-SHA/, kept for the next run)
# and the working tree (build-compare/new/), both Release with the project's
# own flags. Then:
#  1. renders every example and test score, and a set of generated scores
#     that drive every inlet with extreme and non-finite values, with both
#     builds at vector sizes 1, 64 and 4096 (and the example scores at other
#     rates), and requires every output byte to be identical (cmp);
#  2. times whole `maxhost bench` processes at vectors of 64 (and the
#     sounding cases at 4096 and 1), as CPU time, user + system, so other
#     work on the machine matters less than with wall time; old and new
#     alternate. Prints per instrument and case the minimum of the runs of
#     each and the ratio new / old, plus each build's cost at --vs 1
#     against --vs 64.
# Both plug-in sets are timed under the working tree's maxhost, so the ratio
# is the objects' own, and so are the renders of the identity check.
#
#   RUNS=N        timed runs per build and case (default 7, at least 5)
#   SCALE=F       multiplies the timed lengths (default 1)
#   JOBS=N        build and render jobs (default 6)
#   SKIP_CHECK=1  timing only;  SKIP_TIME=1  identity check only
#   ONLY="mandolin bowed"  only these instruments
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rev=${1:?usage: bench/compare.sh REV}
sha=$(git rev-parse --short=12 "$rev^{commit}")
jobs=${JOBS:-6}
work=$root/build-compare
old_src=$work/$sha-src
old=$work/$sha
new=$work/new
mkdir -p "$work"

configure_and_build() {  # SRC BUILD
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DINSTRUMENTS_TESTS=OFF -DINSTRUMENTS_BENCH=OFF >/dev/null
  cmake --build "$2" -j"$jobs" --target maxhost mandolin_plugin dripple_plugin bowed_plugin >/dev/null
}

if [ ! -f "$old/.built" ]; then
  echo "compare: building $rev ($sha) in $old" >&2
  rm -rf "$old_src" "$old"
  mkdir -p "$old_src"
  git archive "$sha" | tar -x -C "$old_src"
  configure_and_build "$old_src" "$old"
  touch "$old/.built"
fi
echo "compare: building the working tree in $new" >&2
configure_and_build "$root" "$new"

exec python3 "$root/bench/compare.py" --old "$old" --new "$new" --root "$root" --label "$rev" \
  --runs "${RUNS:-7}" --scale "${SCALE:-1}" --jobs "$jobs" \
  ${SKIP_CHECK:+--skip-check} ${SKIP_TIME:+--skip-time}
