#!/bin/bash
# Writes the seeds of the audio engine's fuzz target into the folder given
# (layout in audio_engine_fuzz.cpp): Layer II frames as an elementary
# stream and in a PES packet, and stereo linear PCM in a pack.
set -e
out=$1
frame() { printf '\xff\xfd\xa4\x00'; head -c 572 /dev/zero; }
# Type 0, two samples of 3 frames each (1728 = 0x06c0 bytes), the first a sync point.
{ printf '\x00\xc0\x06\x01'; frame; frame; frame; printf '\xc0\x06\x00'; frame; frame; frame; } >"$out/layer2_es"
# Type 2: one PES packet of 3 frames (9 + 1728 = 0x06c9 bytes), then the end.
{ printf '\x02\xc9\x06\x09\x00\x00\x01\xc0\x06\xc3\x81\x00\x00'; frame; frame; frame; } >"$out/layer2_pes"
# Type 3: a pack and an LPCM packet of 4 stereo 16-bit frames (14 + 6 + 1290 = 0x051e bytes).
{ printf '\x03\x1e\x05\x01'
  printf '\x00\x00\x01\xba\x44\x00\x04\x00\x04\x01\x01\x89\xc3\xf8'
  printf '\x00\x00\x01\xbd\x05\x0a\x81\x00\x00\xa0\x01\x00\x04\x04\x01\x80'
  head -c 1280 /dev/zero | tr '\0' '\021'; } >"$out/lpcm_pack"
