#!/usr/bin/env bash
# Seeds of the splitter's fuzz target: short files of each kind it reads,
# made by ffmpeg.
#   make_seeds.sh <seed folder>
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
v="testsrc2=size=64x48:rate=25"
a="sine=sample_rate=48000"
ff -f lavfi -i "$v" -f lavfi -i "$a" -t 0.6 -c:v mpeg2video -g 6 -bf 2 -c:a mp2 -b:a 64k -f vob "$out/program.vob"
ff -f lavfi -i "$v" -f lavfi -i "$a" -t 0.6 -c:v mpeg1video -g 6 -c:a mp2 -b:a 64k -f mpeg "$out/system.mpg"
ff -f lavfi -i "$v" -t 0.4 -c:v mpeg2video -g 4 -f mpeg2video "$out/video.m2v"
ff -f lavfi -i "$v" -t 0.4 -c:v mpeg1video -g 4 -f mpeg1video "$out/video.m1v"
ff -f lavfi -i "sine=sample_rate=32000:duration=0.2" -ac 1 -c:a mp2 -b:a 64k -f mp2 "$out/audio.mp2"
