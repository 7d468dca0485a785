#!/usr/bin/env bash
# Every library in the given directory that has thread-local state aligns
# its thread-local block to a cache line (ORV_LOADED_THREAD_LOCAL in
# win32/modules.h says why). Programs are left out: their blocks are never
# taken from the heap. Fails when no library with thread-local state is found.
set -euo pipefail
dir=$1
checked=0
bad=()
for f in "$dir"/*.dll "$dir"/*.so; do
  [ -f "$f" ] || continue
  headers=$(readelf -lW "$f")
  align=$(awk '$1 == "TLS" { print $NF }' <<<"$headers")
  [ -n "$align" ] || continue
  checked=$((checked + 1))
  if (( align < 64 )); then
    bad+=("$(basename "$f") (alignment $align)")
  fi
done
if [ "$checked" -eq 0 ]; then
  echo "no library with thread-local state in $dir" >&2
  exit 1
fi
if [ ${#bad[@]} -gt 0 ]; then
  printf 'thread-local block not aligned: %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "$checked libraries with thread-local state, all aligned"
