#!/usr/bin/env bash
# Times every format's conversion of a long dump made at bench time.
set -euo pipefail
build=${1:?usage: bench.sh BUILD_DIR}
"$build/bench/voipconv_bench" "$build/frontend/voipconv" "${BENCH_SECONDS:-300}"
