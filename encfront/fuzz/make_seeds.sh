#!/usr/bin/env bash
# Seeds of the front end's fuzz targets: the starts of small files ffmpeg
# makes (program and system streams, Video CD, elementary video and audio,
# a transport stream).
#   make_seeds.sh <seed folder>
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
src=(-f lavfi -i "testsrc2=size=176x144:rate=25" -f lavfi -i "sine=sample_rate=44100" -t 1)
ff "${src[@]}" -c:v mpeg2video -bf 2 -g 6 -c:a mp2 -b:a 128k -f vob "$work/p.vob"
ff "${src[@]}" -c:v mpeg1video -c:a mp2 -b:a 128k -f mpeg "$work/s.mpg"
ff "${src[@]}" -s 352x240 -r 30000/1001 -c:v mpeg1video -b:v 1150k -c:a mp2 -b:a 224k -f vcd "$work/v.mpg"
ff "${src[@]}" -an -c:v mpeg2video -flags +ilme+ildct -f mpeg2video "$work/v.m2v"
ff "${src[@]}" -an -c:v mpeg1video -f mpeg1video "$work/v.m1v"
ff "${src[@]}" -vn -c:a mp2 -b:a 128k -f mp2 "$work/a.mp2"
ff "${src[@]}" -c:v mpeg2video -c:a mp2 -f mpegts "$work/t.ts"
for f in "$work"/*; do
  head -c 24576 "$f" > "$out/$(basename "$f")"
done
