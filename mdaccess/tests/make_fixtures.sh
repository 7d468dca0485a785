#!/usr/bin/env bash
# Makes the MPEG files the file-access tests read, with ffmpeg:
#   make_fixtures.sh <folder> <mdfixture program>
# Pictures are the hosts' moving pattern (each carries its frame number);
# audio carries a click every 0.1 s. MPEG-2 video keeps to Main Level: its
# sequence header's bit rate is the -maxrate given (the rate_free files
# excepted). Nothing is made again when the folder
# already holds this script's files.
set -euo pipefail
out=$1
mdfixture=$2
stamp=$(cksum < "$0" | cut -d' ' -f1)
if [ -f "$out/.complete" ] && [ "$(cat "$out/.complete")" = "$stamp" ]; then exit 0; fi
rm -rf "$out"
mkdir -p "$out"
cd "$out"

ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
clicks() {  # clicks <rate>: 4 s of stereo clicks, one every 0.1 s
  local every=$(($1 / 10))
  echo "aevalsrc=exprs=if(eq(mod(n\\,$every)\\,0)\\,0.9\\,0)|if(eq(mod(n\\,$every)\\,0)\\,0.9\\,0):s=$1:d=4"
}

"$mdfixture" pattern p352.y4m 352 288 100 25 1
"$mdfixture" pattern p240.y4m 240 176 50 25 1

# MPEG-1 system streams: a Video CD track (2324-byte packs) and a
# variable-rate stream.
ff -i p352.y4m -f lavfi -i "$(clicks 44100)" -target pal-vcd vcd.mpg
ff -i p352.y4m -f lavfi -i "$(clicks 44100)" -c:v mpeg1video -q:v 5 -c:a mp2 -b:a 192k -f mpeg mpeg.mpg
# A short one with B-pictures, whose every pack the first positioning
# reads.
ff -i p240.y4m -f lavfi -i "$(clicks 44100)" -frames:v 30 -t 1.2 -c:v mpeg1video -q:v 5 -g 12 -bf 2 -c:a mp2 -b:a 128k -f mpeg short.mpg
# MPEG-2 program streams: constant rate, variable rate, 2324-byte packs.
ff -i p352.y4m -f lavfi -i "$(clicks 48000)" -c:v mpeg2video -b:v 3M -minrate 3M -maxrate 3M -bufsize 1835k \
   -c:a mp2 -b:a 192k -f dvd dvd.mpg
ff -i p352.y4m -f lavfi -i "$(clicks 48000)" -c:v mpeg2video -q:v 4 -maxrate 8M -bufsize 1835k -c:a mp2 -b:a 192k \
   -f vob vob.vob
ff -i p352.y4m -f lavfi -i "$(clicks 44100)" -c:v mpeg2video -b:v 2M -maxrate 2M -bufsize 1835k -c:a mp2 -b:a 224k -packetsize 2324 \
   -f svcd svcd.mpg
# Elementary streams.
ff -i p240.y4m -c:v mpeg1video -q:v 4 -f mpeg1video es.m1v
ff -i p352.y4m -c:v mpeg2video -q:v 4 -maxrate 8M -bufsize 1835k -f mpeg2video es.m2v
ff -f lavfi -i "$(clicks 48000)" -c:a mp2 -b:a 192k -f mp2 es.mp2
# MPEG-2 video made without -maxrate: the sequence header's bit_rate_value
# is all ones (the rate not given); its controls give the rate.
ff -i p240.y4m -c:v mpeg2video -q:v 4 -g 12 -bf 2 -f mpeg2video rate_free.m2v
ff -i p240.y4m -c:v mpeg2video -q:v 4 -g 12 -bf 2 -maxrate 8M -bufsize 1835k -f mpeg2video rate_given.m2v
ff -i p240.y4m -c:v mpeg2video -q:v 4 -g 12 -bf 2 -f vob rate_free.vob
ff -i p240.y4m -c:v mpeg2video -q:v 4 -g 12 -bf 2 -maxrate 8M -bufsize 1835k -f vob rate_given.vob
ff -f lavfi -i "$(clicks 48000)" -c:a libmp3lame -b:a 128k -f mp3 layer3.mp3
# A program stream of audio alone.
ff -f lavfi -i "$(clicks 48000)" -c:a mp2 -b:a 192k -f mpeg audio_only.mpg
# A program stream whose 33-bit clock wraps in the middle: it starts 2.2 s
# before the wrap (95443.7 s).
ff -i p352.y4m -f lavfi -i "$(clicks 48000)" -c:v mpeg2video -b:v 2M -maxrate 2M -bufsize 1835k -c:a mp2 -b:a 192k \
   -output_ts_offset 95441.5 -f vob wrapped.vob
# ffprobe counts the stamps before the wrap as negative.
stamps=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 wrapped.vob | sort -n)
first=$(echo "$stamps" | head -1)
last=$(echo "$stamps" | tail -1)
if [ "$first" -ge 0 ] || [ "$last" -le 0 ]; then
  echo "make_fixtures: wrapped.vob does not cross the clock's wrap ($first to $last)" >&2
  exit 1
fi
# The Video CD track in its CD-ROM XA wrapper: 2352-byte sectors.
"$mdfixture" cdxa vcd.mpg vcd.dat

# About 20 s of pictures for the frame-accurate reads, where positioning
# has to search: three frame rates, open and closed GOPs, no B-pictures.
"$mdfixture" pattern q25.y4m 208 144 500 25 1
"$mdfixture" pattern q2997.y4m 208 144 600 30000 1001
"$mdfixture" pattern q23976.y4m 208 144 480 24000 1001
ff -i q25.y4m -f lavfi -i "$(clicks 44100)" -c:v mpeg1video -q:v 4 -g 15 -bf 2 -c:a mp2 -b:a 128k -f mpeg long_mpeg.mpg
ff -i q2997.y4m -c:v mpeg2video -q:v 4 -maxrate 8M -bufsize 1835k -g 15 -bf 2 -flags +cgop -sc_threshold 1000000000 -f vob long_vob_cgop.vob
ff -i q23976.y4m -c:v mpeg2video -q:v 4 -maxrate 8M -bufsize 1835k -g 12 -bf 2 -f dvd long_dvd.mpg
ff -i q25.y4m -c:v mpeg2video -q:v 4 -maxrate 8M -bufsize 1835k -g 15 -bf 0 -f vob long_bf0.vob
ff -i q25.y4m -c:v mpeg2video -q:v 4 -maxrate 8M -bufsize 1835k -g 15 -bf 2 -f mpeg2video long_es.m2v
# Frames 50 to 54 removed, the others keeping their time stamps.
# Pictures large enough that each begins in a packet of its own, which
# carries its stamp.
ff -i p352.y4m -vf "select='not(between(n\,50\,54))'" -fps_mode passthrough -frames:v 90 \
   -c:v mpeg2video -q:v 2 -maxrate 8M -bufsize 1835k -g 15 -bf 0 -f vob removed.vob

# Audio: starting 200 ms after the video (no B-pictures: the video's first
# decoding stamp is its first presentation stamp); one second of audio
# packets (2 s to 3 s) turned into padding; a CRC-protected elementary stream.
ff -i p352.y4m -itsoffset 0.2 -f lavfi -i "$(clicks 48000)" -c:v mpeg2video -q:v 4 -maxrate 8M -bufsize 1835k -bf 0 \
   -c:a mp2 -b:a 192k -f vob late_audio.vob
ff -i q25.y4m -f lavfi -i "$(clicks 48000 | sed 's/d=4/d=6/')" -t 6 -c:v mpeg2video -q:v 4 -maxrate 8M -bufsize 1835k \
   -c:a mp2 -b:a 192k -f vob whole_audio.vob
"$mdfixture" dropaudio whole_audio.vob gap_audio.vob 2000 3000
ff -f lavfi -i "$(clicks 48000)" -c:a pcm_s16le clicks48.wav
twolame --quiet --protect -b 192 clicks48.wav crc.mp2
rm -f clicks48.wav

# A picture size that changes mid-way: 30 pictures of 240x176, then 30 of
# 176x120 (pattern numbers 0 to 29 again), as an elementary stream and in a
# program stream.
"$mdfixture" pattern p176.y4m 176 120 30 25 1
ff -i p240.y4m -frames:v 30 -c:v mpeg1video -q:v 4 -g 10 -bf 2 -f mpeg1video size_first.m1v
ff -i p176.y4m -c:v mpeg1video -q:v 4 -g 10 -bf 2 -f mpeg1video size_second.m1v
cat size_first.m1v size_second.m1v > size_change.m1v
ff -f mpegvideo -i size_change.m1v -c copy -f mpeg size_change.mpg
rm -f size_first.m1v size_second.m1v p176.y4m

rm -f p352.y4m p240.y4m q25.y4m q2997.y4m q23976.y4m
echo "$stamp" > .complete
