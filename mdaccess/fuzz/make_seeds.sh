#!/usr/bin/env bash
# Seeds of the file access's fuzz targets: windows of the tests' fixtures
# (made by make_fixtures.sh with ffmpeg), each behind a few control words of
# fuzz_cases.h (one part or several, the video or the audio stream, targets
# near the start or further in).
#   make_seeds.sh <mdfixture program> <seed folder>
set -euo pipefail
mdfixture=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
bash "$here/../tests/make_fixtures.sh" "$work" "$mdfixture"

window=49152
controls=('\x00\x00\x00\x00\x00\x00\x00\x00' '\x83\x40\x90\x20\x7f\x00\x10\x00' '\x02\xc0\x10\x01\x00\x00\x20\x1c')
for f in "$work"/*.mpg "$work"/*.vob "$work"/*.dat "$work"/*.m1v "$work"/*.m2v "$work"/*.mp2 "$work"/*.mp3; do
  name=$(basename "$f")
  size=$(stat -c %s "$f")
  for i in "${!controls[@]}"; do
    { printf "${controls[$i]}"; head -c $window "$f"; } > "$out/$name-start-$i"
    { printf "${controls[$i]}"; tail -c +$((size / 2)) "$f" | head -c $window; } > "$out/$name-middle-$i"
  done
done
