#!/usr/bin/env bash
# Seeds of the Keepcut parse fuzz target: the starts of small program and
# elementary streams ffmpeg makes (MPEG-1, MPEG-2, Video CD, DVD), each
# behind the two bytes that choose the block and piece sizes.
#   make_seeds.sh <seed folder>
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
src=(-f lavfi -i "testsrc2=size=176x144:rate=25" -f lavfi -i "sine=sample_rate=44100" -t 1)
ff "${src[@]}" -c:v mpeg2video -bf 2 -g 6 -c:a mp2 -b:a 224k -f vob "$work/p.vob"
ff "${src[@]}" -c:v mpeg1video -bf 2 -g 6 -c:a mp2 -b:a 128k -f mpeg "$work/s.mpg"
ff "${src[@]}" -s 352x240 -r 30000/1001 -c:v mpeg1video -b:v 1150k -c:a mp2 -b:a 224k -f vcd "$work/v.mpg"
ff "${src[@]}" -c:v mpeg2video -c:a mp2 -b:a 224k -ar 48000 -f dvd "$work/d.vob"
ff "${src[@]}" -an -c:v mpeg2video -bf 2 -f mpeg2video "$work/v.m2v"
ff "${src[@]}" -vn -c:a mp2 -b:a 224k -f mp2 "$work/a.mp2"
i=0
for f in "$work"/*; do
  for sizes in '\x01\x00' '\x40\x07' '\xff\x33'; do
    { printf "$sizes"; head -c 20480 "$f"; } > "$out/$(basename "$f").$i"
    i=$((i + 1))
  done
done
