#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build, each for SECONDS (default 60), and
# prints per target the executions, the executions per second and what it
# found. Each target starts from what it found before (BUILD/fuzz/work/corpus),
# its seeds and the inputs it once failed on (fuzz/corpus/<target>), so a fault
# that comes back is met at once. Status 1 when anything was found.
#   fuzz/run.sh BUILD [SECONDS] [TARGET...]      (TARGET: g729_decoder, driver, ...)
set -uo pipefail
build=$(realpath "${1:?usage: fuzz/run.sh BUILD [SECONDS] [TARGET...]}")
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
cd "$(dirname "$0")/.."
work=$build/fuzz/work

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build"/fuzz/fuzz_*; do
    [ -x "$binary" ] && targets+=("${binary##*/fuzz_}")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }

stat_of() {  # stat_of LOG NAME: a value of libFuzzer's closing statistics
  sed -n "s/^stat::$2: *//p" "$1" | tail -n 1
}

found_any=0
printf '%-16s %12s %10s %9s\n' target executions 'exec/s' findings
for name in "${targets[@]}"; do
  binary=$build/fuzz/fuzz_$name
  corpus=$work/corpus/$name
  findings=$work/findings/$name
  log=$work/logs/$name.log
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  inputs=("$corpus")
  for dir in "$build/fuzz/seeds/$name" "fuzz/corpus/$name"; do
    [ -d "$dir" ] && inputs+=("$dir")
  done

  # Standard output and error are closed for the target's own messages (the
  # converter warns about every damaged group); sanitizer reports still come.
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${inputs[@]}" >"$log" 2>&1
  status=$?

  executions=$(stat_of "$log" number_of_executed_units)
  per_second=$(stat_of "$log" average_exec_per_sec)
  if [ -z "$executions" ]; then  # ended by a finding: the last progress line
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
    executions=$(echo "$last" | sed -n 's/^#\([0-9]*\).*/\1/p')
    per_second=$(echo "$last" | sed -n 's/.*exec\/s: \([0-9]*\).*/\1/p')
  fi
  shopt -s nullglob
  artifacts=("$findings"/crash-* "$findings"/leak-* "$findings"/timeout-* "$findings"/oom-*)
  shopt -u nullglob
  printf '%-16s %12s %10s %9s\n' "$name" "${executions:-?}" "${per_second:-?}" "${#artifacts[@]}"

  if [ ${#artifacts[@]} -gt 0 ] || [ $status -ne 0 ]; then
    found_any=1
    for artifact in "${artifacts[@]}"; do
      # Run once more with the target's own messages, which name a failed check.
      report=$work/logs/$name-${artifact##*/}.txt
      "$binary" "$artifact" >"$report" 2>&1
      grep -E '^SUMMARY|check failed' "$report" | sed 's/^/    /' | head -n 3
      echo "    reproducer: $artifact"
      echo "    run again:  $binary $artifact"
    done
    [ ${#artifacts[@]} -gt 0 ] || echo "    ended with status $status; see $log"
  fi
done
exit $found_any
