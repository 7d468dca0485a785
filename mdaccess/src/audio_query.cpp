// The audio position query of Keepcut rendering: the frame that holds a
// sample, from an audio slot of its own that it lets go before returning.
#include <cstring>

#include "mdaccess/mdaccess.h"
#include "mdaccess/src/audio_position.h"
#include "mdaccess/src/segment_reader.h"

using namespace md;

int32_t WINAPI mdGetAudioSampleInfo(const char* fileName, uint32_t sample, uint64_t* packetPosition,
                                    uint64_t* framePosition, uint32_t* frameStart) {
  if (!fileName || std::strlen(fileName) >= kSlotPathChars || !SegmentNameFits(fileName) || !packetPosition ||
      !framePosition || !frameStart)
    return MD_QUERY_FAILED;
  MdAudioSlot* s = TakeAudioSlot();
  if (!s) return MD_QUERY_FAILED;
  // The opening's positioning at sample 0 and the positioning at the sample
  // answer alike: the end of the data, or a failure.
  uint32_t start = 0;
  int positioned = OpenAudioSlot(s, fileName);
  if (positioned == kAudioPositioned) positioned = PositionAudio(sample, s->samplesPerFrame, &start, s);
  const int32_t answer = positioned == kAudioPositioned  ? MD_QUERY_ANSWERED
                         : positioned == kAudioEndOfData ? MD_QUERY_END_OF_DATA
                                                         : MD_QUERY_FAILED;
  if (answer == MD_QUERY_ANSWERED) {
    *packetPosition = s->headerPacketPosition;
    *framePosition = s->framePosition;
    *frameStart = start;
  }
  EndAudioSlot(s);
  return answer;
}
