#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs them.
#
#   scripts/fuzz.sh [seconds]   runs every target that long (default 600),
#                               several at once; a target's corpus grows in
#                               build-fuzz/fuzz/<name>/corpus between runs
#   scripts/fuzz.sh check       the short check CI runs: each target over its
#                               seeds and saved crashers, then a fixed number
#                               of mutated inputs (ctest -L fuzz)
#
# ORV_FUZZ_TARGETS="a b" runs only the named targets; ORV_FUZZ_JOBS sets how
# many run at once (default: half the processors). An input that crashes a
# target lands in build-fuzz/fuzz/<name>/findings/; once the fault is mended,
# copy it (small) into <library>/fuzz/crashers/<name>/ so the check keeps it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
mode=${1:-600}

"$root/scripts/setup.sh" --packages-only
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DORV_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target orv_fuzz -j "$(nproc)"

if [ "$mode" = check ]; then
  cd "$build"
  exec ctest -L fuzz --output-on-failure -j "$(nproc)"
fi

seconds=$mode
jobs=${ORV_FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
failed=0
pids=()
names=()
while read -r name binary seeds crashers; do
  if [ -n "${ORV_FUZZ_TARGETS:-}" ] && ! [[ " $ORV_FUZZ_TARGETS " == *" $name "* ]]; then continue; fi
  work=$build/fuzz/$name
  mkdir -p "$work/corpus" "$work/findings"
  inputs=("$seeds")
  [ -d "$crashers" ] && inputs+=("$crashers")
  echo "fuzz: $name for ${seconds}s (log: $work/fuzz.log)"
  ( cd "$build/bin" && "$binary" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" "${inputs[@]}" \
      >"$work/fuzz.log" 2>&1 ) &
  pids+=($!)
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done < "$build/fuzz/targets.txt"

for i in "${!pids[@]}"; do
  name=${names[$i]}
  work=$build/fuzz/$name
  if wait "${pids[$i]}"; then result=clean; else result=FAILED; failed=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/fuzz.log" | tail -1 | awk '{print $2}')
  cov=$(grep -o 'cov: [0-9]*' "$work/fuzz.log" | tail -1 | awk '{print $2}')
  echo "fuzz: $name $result: ${runs:-?} inputs, coverage ${cov:-?}, corpus $(ls "$work/corpus" | wc -l)"
  for f in "$work"/findings/*; do [ -e "$f" ] && echo "fuzz:   $(basename "$f" | cut -d- -f1): $f"; done
done
exit $failed
