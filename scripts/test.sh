#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite.
# Exits non-zero on any failure.   ORV_SANITIZE=ON builds into build-sanitize/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${ORV_SANITIZE:-OFF}" = "ON" ]; then build=$root/build-sanitize; else build=$root/build; fi
"$root/scripts/setup.sh" "$build"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
