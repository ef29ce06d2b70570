#!/usr/bin/env bash
# Runs the table generators. Each writes its committed file in place.
#
#   tools/gen_tables.sh [--check] [--fast] [-j N] [NAME...]
#
# NAME picks generators (default: all); --fast keeps those that take a few
# seconds. --check writes into a scratch tree instead and compares with the
# committed files byte for byte (exit status 1 on any difference). -j sets
# how many run at once (default 3). Needs python3, sox and the speech of
# pocketsphinx-testdata and ktuberling-data (tools/install-deps.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

# name, speed, files written. Times on one core: g7221 0.2 s, isac 1.6 s,
# g729 2.3 s, ilbc 4 s (fast: the test suite reruns them); float 16 s,
# silk 2 min, fixed 90 s.
generators=(
  "g7221 fast codec/g7221/tables_designed.cpp codec/g7221/tables_formula.cpp"
  "isac  fast codec/isac/tables_designed.cpp codec/isac/lookup_table.cpp codec/isac/lpc_window.cpp"
  "g729  fast codec/g729/tables_designed.cpp"
  "ilbc  fast codec/ilbc/tables_designed.cpp"
  "silk  slow codec/silk/tables_designed.cpp"
  "float slow primitives/float/lsp_tables_designed.cpp"
  "fixed slow primitives/fixed/tables_designed.cpp codec/g723/tables_designed.cpp"
)

# Runs generator $1 in the current directory, a source tree.
generate() {
  case $1 in
    g7221) python3 tools/g7221/gen_tables.py codec/g7221 ;;
    isac)  to codec/isac/tables_designed.cpp python3 tools/isac/gen_tables.py &&
           to codec/isac/lookup_table.cpp python3 tools/isac/gen_lookup_table.py &&
           to codec/isac/lpc_window.cpp python3 tools/isac/gen_lpc_window.py ;;
    g729)  python3 tools/g729/design_tables.py ;;
    ilbc)  python3 tools/ilbc/gen_tables.py ;;
    silk)  to codec/silk/tables_designed.cpp python3 tools/silk/gen_tables.py ;;
    float) python3 tools/float/design_lsp_tables.py ;;
    fixed) python3 tools/fixed/gen_tables.py ;;
  esac
}

# Standard output of "$@" into $1, which is left alone if the command fails.
to() {
  local file=$1
  shift
  if "$@" >"$file.part"; then
    mv "$file.part" "$file"
  else
    rm -f "$file.part"
    return 1
  fi
}

check=0 fast=0 jobs=3 names=()
while [ $# -gt 0 ]; do
  case $1 in
    --check) check=1 ;;
    --fast) fast=1 ;;
    -j) jobs=$2; shift ;;
    -*) echo "usage: $0 [--check] [--fast] [-j N] [NAME...]" >&2; exit 2 ;;
    *) names+=("$1") ;;
  esac
  shift
done

selected=()
for entry in "${generators[@]}"; do
  read -r name speed _ <<<"$entry"
  if [ ${#names[@]} -gt 0 ]; then
    [[ " ${names[*]} " == *" $name "* ]] || continue
  elif [ $fast -eq 1 ] && [ "$speed" != fast ]; then
    continue
  fi
  selected+=("$entry")
done
known=" $(for entry in "${generators[@]}"; do echo "${entry%% *}"; done | tr '\n' ' ')"
for n in "${names[@]}"; do
  [[ $known == *" $n "* ]] || { echo "no generator named $n; there are:$known" >&2; exit 2; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PYTHONDONTWRITEBYTECODE=1

# One job: generator $1 writing files $2...; its log goes to the scratch folder.
run_one() {
  local name=$1 tree=$root start
  shift
  if [ $check -eq 1 ]; then
    # A tree of its own: the generators write next to their own location.
    tree=$scratch/$name
    mkdir -p "$tree"
    cp -r "$root/tools" "$root/codec" "$root/primitives" "$tree/"
    for f in "$@"; do mkdir -p "$tree/$(dirname "$f")"; done
  fi
  start=${EPOCHREALTIME/[.,]/}
  if ! (cd "$tree" && generate "$name") >"$scratch/$name.log" 2>&1; then
    echo "$name: failed"
    cat "$scratch/$name.log"
    return 1
  fi
  local tenths=$(((${EPOCHREALTIME/[.,]/} - start) / 100000)) bad=0
  local took=$((tenths / 10)).$((tenths % 10))
  if [ $check -eq 1 ]; then
    for f in "$@"; do
      if ! cmp -s "$tree/$f" "$root/$f"; then
        echo "$name: $f differs from the generated file:"
        diff "$root/$f" "$tree/$f" | head -20 || true
        bad=1
      fi
    done
    [ $bad -eq 0 ] && echo "$name: reproduced $* (${took} s)"
  else
    echo "$name: wrote $* (${took} s)"
  fi
  return $bad
}

status=0 running=0
for entry in "${selected[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  read -r name _ files <<<"$entry"
  # shellcheck disable=SC2086
  run_one "$name" $files &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
