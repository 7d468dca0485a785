#!/usr/bin/env bash
# The long runs of the fuzz targets of a fuzz build (scripts/fuzz.sh
# [seconds] builds them and calls this):
#
#   scripts/fuzz-run.sh <build folder> <seconds>
#
# Runs every target of <build>/fuzz/targets.txt ("name binary seeds
# crashers" per line) for <seconds>, ORV_FUZZ_JOBS at once (default: half
# the processors), or only those named in ORV_FUZZ_TARGETS="a b". A
# target's corpus grows in <build>/fuzz/<name>/corpus between runs; its log
# is <build>/fuzz/<name>/fuzz.log and what crashes it lands in
# <build>/fuzz/<name>/findings/. Prints one line a target, "clean" or
# "FAILED" with the fuzzer's exit status, and the findings; exits 1 when a
# target failed.
#
# Each run leaves its exit status in <build>/fuzz/<name>/exit, and the
# report reads it from there: the shell forgets the status of a finished
# background job once it starts a process of the same number, which a
# machine that wraps its process numbers during a long run makes likely.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: scripts/fuzz-run.sh <build folder> <seconds>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
jobs=${ORV_FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}

names=()
while read -r name binary seeds crashers; do
  if [ -n "${ORV_FUZZ_TARGETS:-}" ] && ! [[ " $ORV_FUZZ_TARGETS " == *" $name "* ]]; then continue; fi
  work=$build/fuzz/$name
  mkdir -p "$work/corpus" "$work/findings"
  rm -f "$work/exit"
  inputs=("$seeds")
  [ -d "$crashers" ] && inputs+=("$crashers")
  echo "fuzz: $name for ${seconds}s (log: $work/fuzz.log)"
  (
    cd "$build/bin"
    status=0
    "$binary" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$work/findings/" "$work/corpus" "${inputs[@]}" >"$work/fuzz.log" 2>&1 || status=$?
    echo "$status" >"$work/exit"
  ) &
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done < "$build/fuzz/targets.txt"
wait

failed=0
for name in "${names[@]}"; do
  work=$build/fuzz/$name
  status=$(cat "$work/exit" 2>/dev/null || echo none)
  if [ "$status" = 0 ]; then result=clean; else result="FAILED (exit $status)"; failed=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/fuzz.log" | tail -1 | awk '{print $2}' || true)
  cov=$(grep -o 'cov: [0-9]*' "$work/fuzz.log" | tail -1 | awk '{print $2}' || true)
  echo "fuzz: $name $result: ${runs:-?} inputs, coverage ${cov:-?}, corpus $(ls "$work/corpus" | wc -l)"
  for f in "$work"/findings/*; do [ -e "$f" ] && echo "fuzz:   $(basename "$f" | cut -d- -f1): $f"; done
done
exit $failed
