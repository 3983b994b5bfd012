#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, when
# they are missing. Sourced by demo.sh and test.sh; safe to run repeatedly.
set -euo pipefail

packages=(cmake g++ make pkg-config python3 libgtest-dev libbenchmark-dev libsndfile1-dev libcli11-dev sox puredata-core puredata-dev puredata-gui lv2-dev sordi)
# The offline LV2 host and the LV2 checks: lilv, numpy, and Ardour with its
# Dummy backend for the session test.
packages+=(liblilv-dev lilv-utils python3-numpy ardour)
# VST3, CLAP and the JACK standalone: the plug-in framework (its sources
# only), JACK's headers and the JACK server with its MIDI and recording
# clients for the standalone's check.
packages+=(dpf-source libjack-jackd2-dev jackd2)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
