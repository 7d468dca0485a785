#!/usr/bin/env bash
# Seeds of the multiplexers' fuzz targets: short elementary streams made by
# ffmpeg, each behind the three bytes that choose the flavour, the runs and
# the output room.
#   make_seeds.sh video|audio <seed folder>
set -euo pipefail
kind=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
seed() {  # name, flags, run seed, room, file
  { printf "\\x$(printf %02x "$2")\\x$(printf %02x "$3")\\x$(printf %02x "$4")"; cat "$5"; } > "$out/$1"
}
if [ "$kind" = video ]; then
  src="testsrc2=size=64x48:rate=30000/1001"
  ff -f lavfi -i "$src" -frames:v 8 -c:v mpeg1video -bf 2 -g 4 -f mpeg1video "$work/v.m1v"
  ff -f lavfi -i "$src" -frames:v 8 -c:v mpeg2video -bf 2 -g 4 -f mpeg2video "$work/v.m2v"
  ff -f lavfi -i "$src" -frames:v 6 -c:v mpeg2video -flags +ilme+ildct -top 1 -f mpeg2video "$work/i.m2v"
  seed mpeg1_system 0 7 0 "$work/v.m1v"
  seed mpeg1_sector 2 9 1 "$work/v.m1v"
  seed mpeg2_program 1 3 0 "$work/v.m2v"
  seed mpeg2_variable 13 5 0 "$work/v.m2v"
  seed mpeg2_interlaced 3 1 0 "$work/i.m2v"
else
  ff -f lavfi -i "sine=sample_rate=44100:duration=0.2" -c:a mp2 -b:a 224k -f mp2 "$work/a44.mp2"
  ff -f lavfi -i "sine=sample_rate=48000:duration=0.2" -c:a mp2 -b:a 128k -f mp2 "$work/a48.mp2"
  ff -f lavfi -i "sine=sample_rate=32000:duration=0.2" -ac 1 -c:a mp2 -b:a 64k -f mp2 "$work/a32.mp2"
  # flags: bits 4-5 the layer (1: Layer II), bits 6-7 the frequency index
  seed layer2_44k 16 7 0 "$work/a44.mp2"
  seed layer2_48k 81 3 1 "$work/a48.mp2"
  seed layer2_32k 150 5 0 "$work/a32.mp2"
  seed layer2_44k_both 26 11 0 "$work/a44.mp2"
fi
