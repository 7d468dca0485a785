// The playback session's description of the streams: MdOpenInfo's video
// fields from a sequence header, its audio fields from an audio frame
// header.
#pragma once

#include "mdaccess/mdaccess.h"
#include "mdaccess/src/segment_reader.h"
#include "outside/kxaudio/kxaudio.h"
#include "videodec/videodec.h"

namespace md {

// Sets the video flag and fields.
void DescribeVideo(const VideoSequenceInfo& sequence, MdOpenInfo* info);
// Sets the audio flag and fields.
void DescribeAudio(const KxAudioHeader& header, MdOpenInfo* info);
// Bytes per second over the whole file from the first and last stamps its
// reader measured; 0 when they were not measured or do not differ.
uint32_t SessionBytesPerSecond(const SegmentReader& reader);

}  // namespace md
