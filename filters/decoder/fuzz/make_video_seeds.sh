#!/bin/bash
# Writes the seeds of the video engine's fuzz target into the folder given
# (layout in video_engine_fuzz.cpp): a short MPEG-2 elementary stream made
# by ffmpeg in samples of up to 4096 bytes, the same stream in PES packets,
# and an MPEG-1 stream.
set -e
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i testsrc2=size=352x240:rate=30000/1001 -frames:v 6 \
  -c:v mpeg2video -bf 2 -g 6 -b:v 800k -f mpeg2video "$tmp/a.m2v"
ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i testsrc2=size=352x240:rate=30000/1001 -frames:v 6 \
  -c:v mpeg1video -bf 2 -g 6 -b:v 800k -f mpeg1video "$tmp/a.m1v"
# Samples: 16-bit length, flags (the first a sync point), bytes.
samples() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
kind, src, pes = int(sys.argv[1]), open(sys.argv[2], 'rb').read(), sys.argv[3] == '1'
out = bytearray([kind])
first = True
for i in range(0, len(src), 2000):
    chunk = src[i:i + 2000]
    if pes:
        n = 3 + len(chunk)
        chunk = bytes([0, 0, 1, 0xE0, n >> 8, n & 255, 0x81, 0, 0]) + chunk
    out += bytes([len(chunk) & 255, len(chunk) >> 8, 1 if first else 0]) + chunk
    first = False
sys.stdout.buffer.write(out)
PY
}
samples 0 "$tmp/a.m2v" 0 >"$out/mpeg2_es"
samples 1 "$tmp/a.m1v" 0 >"$out/mpeg1_es"
samples 2 "$tmp/a.m2v" 1 >"$out/mpeg2_pes"
samples 4 "$tmp/a.m2v" 0 >"$out/mpeg2_rgb"
