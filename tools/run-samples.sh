#!/usr/bin/env bash
# Converts every bundled sample dump and prints keyword, duration and peak level.
set -euo pipefail
bin=${1:?usage: run-samples.sh path/to/voipconv}
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
shopt -s nullglob
for sample in samples/*.dump samples/*.raw; do
  name=$(basename "$sample"); name=${name%.*}
  keyword=${name%%-*}
  rate=$(echo "$name" | sed -n 's/.*-\([0-9]\+\)$/\1/p')
  # The Speex library notes oversized packets on standard error; only the status matters here.
  "$bin" "$keyword" "$sample" "$out/$name.pcm" $rate >/dev/null 2>&1 || { echo "$keyword: conversion failed" >&2; exit 1; }
  python3 - "$out/$name.pcm" "$keyword" "${rate:-8000}" <<'PY'
import array, sys
path, keyword, rate = sys.argv[1], sys.argv[2], int(sys.argv[3])
out_rate = {"g722": 16000, "g723": 8000, "g729": 8000, "gsm": 8000, "speex": 8000,
            "ilbc": 8000, "amrnb": 8000}.get(keyword, rate)
pcm = array.array("h", open(path, "rb").read())
peak = max((abs(s) for s in pcm), default=0)
print(f"{keyword:6s} {len(pcm) / out_rate:6.2f} s  peak {peak:5d}")
PY
done
