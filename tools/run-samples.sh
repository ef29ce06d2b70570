#!/usr/bin/env bash
# Converts every bundled sample into BUILD_DIR/samples, as <name>.pcm (what
# voipconv writes: 16-bit mono) and <name>.wav beside it to listen to, and
# prints each sample's output rate, duration and peak level.
# A sample is named <keyword>[-<rate argument>].dump (count groups) or .raw.
set -euo pipefail
build=${1:?usage: run-samples.sh BUILD_DIR}
cd "$(dirname "$0")/.."
command -v sox >/dev/null || { echo "run-samples.sh needs sox: run tools/install-deps.sh" >&2; exit 1; }
out=$build/samples
mkdir -p "$out"
# voipconv appends to its destination, so the last run's files go first.
rm -f "$out"/*.pcm "$out"/*.wav
shopt -s nullglob
printf '%-12s %7s %8s %6s\n' sample rate/Hz seconds peak
for sample in samples/*.dump samples/*.raw; do
  name=$(basename "$sample"); name=${name%.*}
  keyword=${name%%-*}
  rate=$(echo "$name" | sed -n 's/.*-\([0-9]\+\)$/\1/p')
  # The Speex library notes oversized packets on standard error; only the status matters here.
  "$build/frontend/voipconv" "$keyword" "$sample" "$out/$name.pcm" $rate >/dev/null 2>&1 ||
    { echo "$keyword: conversion failed" >&2; exit 1; }
  case $keyword in
    g722) out_rate=16000 ;;
    silk|isac|opus|siren) out_rate=$rate ;;
    *) out_rate=8000 ;;
  esac
  sox -t raw -r "$out_rate" -e signed -b 16 -c 1 "$out/$name.pcm" "$out/$name.wav"
  "$build/tools/pcm_stats" "$name" "$out/$name.pcm" "$out_rate"
done
echo "The converted samples are in $(cd "$out" && pwd): <sample>.pcm and <sample>.wav"
