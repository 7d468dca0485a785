#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite, then the short
# check of the fuzz targets (scripts/fuzz.sh check, built with clang into
# build-fuzz/). Exits non-zero on any failure. Arguments go to ctest
# (-R <pattern>).
# ORV_SANITIZE=ON builds into build-sanitize/ (AddressSanitizer and
# UndefinedBehaviorSanitizer), ORV_SANITIZE=THREAD into build-tsan/
# (ThreadSanitizer); ORV_FUZZ_CHECK=OFF leaves the fuzz check out;
# ORV_TEST_JOBS sets how many tests run at once (default: the processor
# count). scripts/sanitize.sh runs both sanitized suites.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case "${ORV_SANITIZE:-OFF}" in
  ON) build=$root/build-sanitize
      export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} ;;
  THREAD) build=$root/build-tsan ;;
  *) build=$root/build ;;
esac
"$root/scripts/setup.sh" "$build"
cd "$build"
ctest --output-on-failure -j "${ORV_TEST_JOBS:-$(nproc)}" "$@"
if [ "${ORV_FUZZ_CHECK:-ON}" = "ON" ]; then
  "$root/scripts/fuzz.sh" check
fi
