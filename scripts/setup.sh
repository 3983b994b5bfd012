#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, when
# they are missing. Sourced by demo.sh and test.sh; safe to run repeatedly.
set -euo pipefail

packages=(cmake g++ make pkg-config python3 python3-numpy libgtest-dev libbenchmark-dev libsndfile1-dev libcli11-dev sox puredata-core puredata-dev)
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
