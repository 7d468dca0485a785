#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs them.
#
#   scripts/fuzz.sh [seconds]   runs every target that long (default 600),
#                               several at once; a target's corpus grows in
#                               build-fuzz/fuzz/<name>/corpus between runs
#                               (scripts/fuzz-run.sh runs them and reports)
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

exec "$root/scripts/fuzz-run.sh" "$build" "$mode"
