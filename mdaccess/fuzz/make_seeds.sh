#!/usr/bin/env bash
# Seeds of the file access's fuzz targets: windows of the tests' fixtures
# (made by make_fixtures.sh with ffmpeg), each behind a few control words of
# fuzz_cases.h (one part or several, the video or the audio stream, targets
# near the start or further in, each kind of call of the targets that make
# one).
#   make_seeds.sh <mdfixture program> [window bytes] <seed folder>
# The window is 49152 bytes unless given: a target that looks only at the
# start of a file runs many more inputs a second on smaller ones.
set -euo pipefail
mdfixture=$1
if [ $# -ge 3 ]; then window=$2; out=$3; else window=49152; out=$2; fi
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
bash "$here/../tests/make_fixtures.sh" "$work" "$mdfixture"

controls=('\x00\x00\x00\x00\x00\x00\x00\x00' '\x83\x40\x90\x20\x7f\x00\x10\x00' '\x02\xc0\x10\x01\x00\x00\x20\x1c'
          '\x00\x00\x30\x00\x00\x80\x30\x00')
for f in "$work"/*.mpg "$work"/*.vob "$work"/*.dat "$work"/*.m1v "$work"/*.m2v "$work"/*.mp2 "$work"/*.mp3; do
  name=$(basename "$f")
  size=$(stat -c %s "$f")
  for i in "${!controls[@]}"; do
    for from in 0 $((size / 2)); do
      part=$([ "$from" = 0 ] && echo start || echo middle)
      { printf "${controls[$i]}"
        dd if="$f" bs=65536 iflag=skip_bytes,count_bytes skip="$from" count=$window status=none
      } > "$out/$name-$part-$i"
    done
  done
done
