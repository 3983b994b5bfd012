#!/usr/bin/env bash
# Builds Pd for Windows (pd.dll and pd.com) from Debian's source package of
# the Pd installed here, with MinGW-w64, for testing the Windows externals
# under Wine. Everything stays in the build folder given; nothing is
# installed and no Pd binary is downloaded.
#   scripts/windows-pd.sh BUILD_DIR   (writes BUILD_DIR/bin/pd.com and pd.dll)
# apt-get fetches the source into BUILD_DIR with a private deb-src list for
# the archive the installed puredata-core came from, so that the machine's
# own apt configuration is left alone and no root is needed.
set -euo pipefail
out=$(realpath -m "$1")
triplet=x86_64-w64-mingw32
if [ -x "$out/bin/pd.com" ] && [ -f "$out/bin/pd.dll" ]; then
  exit 0
fi

version=$(dpkg-query -W -f='${Version}' puredata-core)
read -r source source_version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' puredata-core)
# The archive line of the installed version in apt-cache policy:
#   " *** 0.53.1+ds-2+deb12u1 500" then "        500 URI SUITE/COMPONENT amd64 Packages"
read -r uri suite component < <(apt-cache policy puredata-core | awk -v v="$version" '
  $1 == "***" && $2 == v { mine = 1; next }
  mine && $2 ~ /^(https?|file):/ { split($3, s, "/"); print $2, s[1], s[2]; exit }
  mine && $1 !~ /^[0-9]+$/ { mine = 0 }')
if [ -z "${uri:-}" ]; then
  echo "windows-pd: no archive offers puredata-core $version (apt-cache policy puredata-core)" >&2
  exit 1
fi

apt_dir=$out/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$out/source"
echo "deb-src $uri $suite $component" >"$apt_dir/sources.list"
apt=(apt-get -q -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1)
"${apt[@]}" update >"$out/apt.log" 2>&1 || { cat "$out/apt.log" >&2; exit 1; }
rm -rf "$out/source"/*
(cd "$out/source" && "${apt[@]}" source "$source=$source_version") >>"$out/apt.log" 2>&1 ||
  { cat "$out/apt.log" >&2; exit 1; }
src=$(find "$out/source" -mindepth 1 -maxdepth 1 -type d -name "$source-*" | head -n 1)

# makefile.mingw with the MMIO audio back end and no MIDI; pd.dll first,
# since pd.com links against the import library its link writes. The
# thread library is linked in, so the two files are all Pd needs.
cd "$src/src"
libs="-lm -lws2_32 -lwinmm -lole32 -Wl,-Bstatic -lpthread -Wl,-Bdynamic -static-libgcc -static-libstdc++"
make_pd=(make -f makefile.mingw CC=$triplet-gcc CXX=$triplet-g++ WINDRES=$triplet-windres
  "STRIP=$triplet-strip --strip-unneeded" PASRC=s_audio_mmio.c ASIOSRC= PMSRC=s_midi_dummy.c "LIBS=$libs"
  "ARCH_CFLAGS=-DPD -DPD_INTERNAL -DWINVER=0x0502 -DUSEAPI_MMIO -mms-bitfields")
"${make_pd[@]}" -j"${JOBS:-$(nproc)}" ../bin/pd.dll >"$out/make.log" 2>&1 || { tail -30 "$out/make.log" >&2; exit 1; }
"${make_pd[@]}" ../bin/pd.com >>"$out/make.log" 2>&1 || { tail -30 "$out/make.log" >&2; exit 1; }
mkdir -p "$out/bin"
cp ../bin/pd.dll ../bin/pd.com "$out/bin/"
echo "windows-pd: Pd $version for Windows in $out/bin" >&2
