#!/usr/bin/env bash
# Seeds of the Keepcut header fuzz target: pieces of short streams made by
# ffmpeg, each behind the two bytes that choose the parameters and the room.
#   make_keepcut_seeds.sh <seed folder>
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
src="testsrc2=size=64x48:rate=30000/1001"
ff -f lavfi -i "$src" -frames:v 6 -c:v mpeg2video -bf 2 -g 3 -f mpeg2video "$work/v.m2v"
ff -f lavfi -i "$src" -frames:v 6 -c:v mpeg1video -bf 2 -g 3 -f mpeg1video "$work/v.m1v"
seed() {  # name, flags, room, file, bytes
  { printf "\\x$(printf %02x "$2")\\x$(printf %02x "$3")"; head -c "$5" "$4"; } > "$out/$1"
}
seed mpeg2_first 0 39 "$work/v.m2v" 4096
seed mpeg2_no_room 0 0 "$work/v.m2v" 4096
seed mpeg2_later 1 0 "$work/v.m2v" 4096
seed mpeg2_variable 133 64 "$work/v.m2v" 4096
seed mpeg1_drop_frame 6 39 "$work/v.m1v" 4096
seed mpeg1_one_picture 64 39 "$work/v.m1v" 2048
seed cut_header 0 0 "$work/v.m2v" 9
