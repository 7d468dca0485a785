// The playback session's description of the streams: MdOpenInfo's video
// fields from a sequence header, its audio fields from an audio frame
// header.
#pragma once

#include "mdaccess/mdaccess.h"
#include "outside/kxaudio/kxaudio.h"
#include "videodec/videodec.h"

namespace md {

// Sets the video flag and fields.
void DescribeVideo(const VideoSequenceInfo& sequence, MdOpenInfo* info);
// Sets the audio flag and fields.
void DescribeAudio(const KxAudioHeader& header, MdOpenInfo* info);

}  // namespace md
