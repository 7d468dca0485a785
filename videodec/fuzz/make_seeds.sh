#!/usr/bin/env bash
# Seeds of the decoder's fuzz targets: small streams made by ffmpeg (and by
# mpeg2enc from ffmpeg's pictures, for dual prime in frame pictures), and
# field-picture streams from the tests' writer, each behind a few sets of
# the four option bytes of fuzz_input.h.
#   make_seeds.sh <vdec_field_seeds program> <seed folder>
set -euo pipefail
fieldSeeds=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
src="testsrc2=size=64x48:rate=25"

ff -f lavfi -i "$src" -frames:v 9 -c:v mpeg2video -g 6 -bf 2 -b:v 300k \
   -timecode 01:02:03:04 "$work/mpeg2_ibp.m2v"
ff -f lavfi -i "$src" -frames:v 8 -c:v mpeg2video -g 4 -bf 1 -flags +ildct+ilme -top 1 \
   -alternate_scan 1 -intra_vlc 1 -non_linear_quant 1 -qmax 28 "$work/mpeg2_interlaced.m2v"
ff -f lavfi -i "testsrc2=size=50x34:rate=30000/1001" -frames:v 7 -c:v mpeg2video -g 7 -bf 2 \
   -flags +cgop -sc_threshold 1000000000 -dc 10 "$work/mpeg2_odd.m2v"
ff -f lavfi -i "$src" -frames:v 8 -c:v mpeg1video -g 4 -bf 2 -b:v 200k "$work/mpeg1.m1v"
ff -f lavfi -i "$src" -frames:v 3 -c:v mpeg2video -pix_fmt yuv422p -g 3 "$work/mpeg2_422.m2v"

# Dual prime (interlaced frame pictures).
ff -f lavfi -i "testsrc2=size=64x64:rate=25" -frames:v 6 -pix_fmt yuv420p -f yuv4mpegpipe "$work/src.y4m"
sed -i '1s/ I[a-z?]/ It/' "$work/src.y4m"
mpeg2enc -v 0 -f 3 -b 2000 -I 1 -M 0 -R 0 -g 6 -G 6 --dualprime-mpeg2 \
   -o "$work/mpeg2_dualprime.m2v" < "$work/src.y4m"

# Field pictures, which ffmpeg does not make.
"$fieldSeeds" "$work"

# Option sets: whole on the field path; chunks on the frame path at half
# size with callbacks; single bytes at quarter size, mode 13, skipB; a
# wrapping ring at DownScale 3 with seekToI and the features hidden.
options=('\x00\x00\x00\x00' '\x05\x09\x49\x10' '\x0a\x54\x12\x00' '\x0f\xa3\x2d\xf8')
for f in "$work"/*.m2v "$work"/*.m1v; do
  name=$(basename "${f%.*}")
  for i in "${!options[@]}"; do
    { printf "${options[$i]}"; cat "$f"; } > "$out/$name-$i"
  done
done
