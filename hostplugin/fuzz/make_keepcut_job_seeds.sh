#!/usr/bin/env bash
# Seeds of the Keepcut job fuzz target: small program streams ffmpeg makes
# (an MPEG-1 system stream, an MPEG-2 program stream, a Video CD stream),
# each behind the four control bytes that choose its timeline.
#   make_keepcut_job_seeds.sh <seed folder>
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
src=(-f lavfi -i "testsrc2=size=176x120:rate=30000/1001" -f lavfi -i "sine=sample_rate=44100" -t 1.5)
ff "${src[@]}" -c:v mpeg1video -b:v 400k -bf 2 -g 9 -c:a mp2 -b:a 128k -f mpeg "$work/s.mpg"
ff "${src[@]}" -c:v mpeg2video -b:v 400k -bf 2 -g 12 -c:a mp2 -b:a 128k -f vob "$work/p.vob"
ff -f lavfi -i "testsrc2=size=352x240:rate=30000/1001" -f lavfi -i "sine=sample_rate=44100" -t 1 \
  -target ntsc-vcd -threads 1 "$work/v.mpg"
i=0
for f in "$work"/*; do
  # From the start, with a second scene beside it; from a cut, with a
  # second scene apart; a long audio range past the source's end.
  for control in '\x00\x1d\x01\x30' '\x0d\x05\x25\x5a' '\x03\x10\x00\xf3'; do
    { printf "$control"; cat "$f"; } > "$out/$(basename "$f").$i"
    i=$((i + 1))
  done
done
