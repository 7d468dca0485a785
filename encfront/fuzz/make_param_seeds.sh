#!/usr/bin/env bash
# Seeds of the parameter-file fuzz target: a whole file as the front end
# writes it, one of the first version, and a few damaged ones.
#   make_param_seeds.sh <seed folder>
set -euo pipefail
out=$1
mkdir -p "$out"
whole='[MPEG Param]
MPEGEncodeType=1
SetStandardNo=1003
[MPEG Video Param]
FrameInsFlag=1
FrameReSizeFlag=1
ResizeWidth=352
ResizeHeight=240
PelAspectRatio=1
PreFilter=1
PictureRate=4
MaxFrameInterval=2
MaxGroupInterval=15
MCMode=1
MCSearchArea=15
HalfPelFlag=1
BitRate=2190000
LowBitRate=0
FieldPrediction=0
BitRate Mode=0
MaxBitRate=15000000
SceneChange=0
Yuv Mode=0
Top Field First Flag=1
Progressive Sequence Flag=0
[MPEG Audio Param]
Mode=0
ModeExt=0
Emphasis=0
PrivateBit=0
ErrorProtection=0
Original=0
Copyright=0
Padding=0
BitRate=11
Frequency=0
[MPEG System Param]
BitRate=2457600
PackSize=2048
Copyright=0
Original=0
VariableRate=0
HeaderBitRate=2457600
'
printf '%s' "$whole" | sed 's/$/\r/' > "$out/whole_crlf.prm"
printf '%s' "$whole" > "$out/whole.prm"
printf '%s' "$whole" | sed 's/PreFilter=1/PreFilter=12abc/' > "$out/not_a_number.prm"
printf '%s' "$whole" | sed 's/^BitRate=11$/BitRate=-1/' > "$out/absent_rate.prm"
printf '[MP3 Video Param]\nBitRate=1150000\n[MP3 Audio Param]\nBitRate=10\n[MP3 System Param]\nBitRate=1228800\n' \
  > "$out/first_version.prm"
printf '[MPEG Video Param]\nBitRate=1150000\nHeaderBitRate=2000000\n[MPEG Audio Param]\nBitRate=10\n[MPEG System Param]\nBitRate=1228800\n' \
  > "$out/header_in_video.prm"
