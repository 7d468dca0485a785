#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite.
# Exits non-zero on any failure.   ORV_SANITIZE=ON builds into build-sanitize/
# (AddressSanitizer and UndefinedBehaviorSanitizer), ORV_SANITIZE=THREAD into
# build-tsan/ (ThreadSanitizer). Arguments go to ctest (-R <pattern>).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case "${ORV_SANITIZE:-OFF}" in
  ON) build=$root/build-sanitize ;;
  THREAD) build=$root/build-tsan ;;
  *) build=$root/build ;;
esac
"$root/scripts/setup.sh" "$build"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
