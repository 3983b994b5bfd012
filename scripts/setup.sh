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
# The web page: clang-19 with the wasm32 runtimes builds its modules; node
# runs their checks, Chromium (headless) and puppeteer-core (which the build
# installs with npm into build/web-test) the page's. Node from elsewhere
# may bring its own npm.
packages+=(clang-19 lld-19 libc++-19-dev-wasm32 libc++abi-19-dev-wasm32 libclang-rt-19-dev-wasm32 wasi-libc nodejs
  chromium)
command -v npm >/dev/null 2>&1 || packages+=(npm)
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
