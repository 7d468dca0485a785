// The audio position query of Keepcut rendering: the frame that holds a
// sample, from an audio slot of its own that it lets go before returning.
#include <cstring>

#include "mdaccess/mdaccess.h"
#include "mdaccess/src/audio_position.h"
#include "mdaccess/src/probe.h"
#include "win32/files.h"
#include "win32/handles.h"

namespace md {
namespace {

// Start values until the first header is read.
constexpr uint32_t kStartSamplesPerFrame = 1152;
constexpr uint32_t kStartSamplingRate = 44100;
constexpr uint32_t kStartBitRate = 192000;
constexpr uint32_t kStartFrameBytes = 626;

// The slot positioned at sample 0 with its format read: MD_QUERY_ANSWERED,
// the code of that first positioning, or MD_QUERY_FAILED.
int32_t BeginAudioQuery(MdAudioSlot* s, const char* fileName) {
  std::strcpy(s->path, fileName);
  const HANDLE file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  s->file = file == INVALID_HANDLE_VALUE ? nullptr : file;
  if (!s->file || !AllocateAudioBuffers(s) || !ProbeStreamType(true, nullptr, s)) return MD_QUERY_FAILED;
  s->samplesPerFrame = kStartSamplesPerFrame;
  s->samplingRate = kStartSamplingRate;
  s->bitRate = kStartBitRate;
  s->frameBytes = kStartFrameBytes;
  uint32_t frameStart = 0;
  const int positioned = PositionAudio(0, kStartSamplesPerFrame, &frameStart, s);
  if (positioned != kAudioPositioned) return positioned;
  KxAudioBeginRun();
  s->decoderStarted = 1;
  return ReadAudioFormat(s) ? MD_QUERY_ANSWERED : MD_QUERY_FAILED;
}

}  // namespace
}  // namespace md

using namespace md;

int32_t WINAPI mdGetAudioSampleInfo(const char* fileName, uint32_t sample, uint64_t* packetPosition,
                                    uint64_t* framePosition, uint32_t* frameStart) {
  if (!fileName || std::strlen(fileName) >= kSlotPathChars || !SegmentNameFits(fileName) || !packetPosition ||
      !framePosition || !frameStart)
    return MD_QUERY_FAILED;
  MdAudioSlot* s = TakeAudioSlot();
  if (!s) return MD_QUERY_FAILED;
  int32_t answer = BeginAudioQuery(s, fileName);
  if (answer == MD_QUERY_ANSWERED) {
    uint32_t start = 0;
    const int positioned = PositionAudio(sample, s->samplesPerFrame, &start, s);
    answer = positioned == kAudioPositioned ? MD_QUERY_ANSWERED
             : positioned == kAudioEndOfData ? MD_QUERY_END_OF_DATA
                                             : MD_QUERY_FAILED;
    if (answer == MD_QUERY_ANSWERED) {
      *packetPosition = s->headerPacketPosition;
      *framePosition = s->framePosition;
      *frameStart = start;
    }
  }
  EndAudioSlot(s);
  return answer;
}
