#!/usr/bin/env bash
# Converts every bundled sample and prints keyword, duration and peak level.
# A sample is named <keyword>[-<rate argument>].dump (count groups) or .raw.
set -euo pipefail
build=${1:?usage: run-samples.sh BUILD_DIR}
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
shopt -s nullglob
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
  "$build/tools/pcm_stats" "$keyword" "$out/$name.pcm" "$out_rate"
done
