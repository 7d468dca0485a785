#!/usr/bin/env bash
# The platform layer's shared objects link in a fuzz build (clang,
# ORV_FUZZ=ON) with the sanitizers of ORV_SANITIZE=ON beside it: their
# coverage and sanitizer hooks are left to the program that loads them.
#   fuzz_build_test.sh <source folder> <scratch build folder>
# The scratch folder is kept between runs, so a run after the first only
# rebuilds what changed.
set -euo pipefail
source=$1
build=$2
for compiler in clang-14 clang++-14; do
  command -v "$compiler" >/dev/null || { echo "FAILED: $compiler is not installed" >&2; exit 1; }
done
CC=clang-14 CXX=clang++-14 cmake -S "$source" -B "$build" -G Ninja -DORV_FUZZ=ON -DORV_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target orvwin32 orvcom orvddraw orvui orvdshow -j 2
