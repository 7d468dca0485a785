#!/usr/bin/env bash
# Seeds of QzVideoDecodeGetHeaderInfo's fuzz target: the first kilobyte of
# small streams made by ffmpeg (MPEG-1 and MPEG-2, default and loaded
# matrices, odd sizes) and by the encoder library itself, whose user data
# carry its bit rate and frame count.
#   make_seeds.sh <orvencode program> <seed folder>
set -euo pipefail
orvencode=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
src="testsrc2=size=64x48:rate=25"
matrix=$(seq -s, 8 71)
ff -f lavfi -i "$src" -frames:v 3 -c:v mpeg2video "$work/mpeg2.m2v"
ff -f lavfi -i "$src" -frames:v 3 -c:v mpeg2video -intra_matrix "$matrix" -inter_matrix "$matrix" \
   "$work/mpeg2_matrices.m2v"
ff -f lavfi -i "testsrc2=size=50x34:rate=30000/1001" -frames:v 3 -c:v mpeg2video -b:v 9000k "$work/mpeg2_odd.m2v"
ff -f lavfi -i "$src" -frames:v 3 -c:v mpeg1video -intra_matrix "$matrix" "$work/mpeg1.m1v"
(cd "$(dirname "$orvencode")" && "$orvencode" --direct -s 64x48 -n 3 -g 3 -b 1000000 "$work/own.m2v" >/dev/null)
(cd "$(dirname "$orvencode")" && "$orvencode" --direct -s 720x576 -n 1 -g 1 --interlaced "$work/own_interlaced.m2v" >/dev/null)
for f in "$work"/*; do head -c 1024 "$f" > "$out/$(basename "${f%.*}")"; done
