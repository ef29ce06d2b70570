#!/usr/bin/env bash
# Installs whatever the build, the tests and the samples need and the machine
# lacks. As root it uses apt-get; otherwise it names the missing packages.
set -euo pipefail

# clang and its sanitizer runtime (libclang-rt-dev follows clang's version) make
# the sanitizer build.
packages=(cmake g++ clang libclang-rt-dev make pkg-config libgtest-dev
          libspeex-dev libgsm1-dev libopus-dev libspandsp-dev libopencore-amrnb-dev
          pocketsphinx-testdata ktuberling-data sox python3)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "voipconv needs these packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
