// The position queries of Keepcut rendering: each takes a slot of its own,
// opens the file, positions, answers and lets everything go again (the
// library copies of a video slot included), so they work beside readers
// of the same file.
#include <algorithm>
#include <cstring>

#include "mdaccess/mdaccess.h"
#include "mdaccess/src/keepcut.h"
#include "mdaccess/src/library_copies.h"
#include "mdaccess/src/probe.h"
#include "mdaccess/src/queries.h"
#include "mdaccess/src/video_position.h"
#include "win32/files.h"
#include "win32/handles.h"

namespace md {
namespace {

constexpr uint32_t kStartFrameRate = 30000;

// The answer of a query to a positioning's answer.
int QueryAnswerOf(int position) {
  return position == kPositioned          ? MD_QUERY_ANSWERED
         : position == kPositionEndOfData ? MD_QUERY_END_OF_DATA
                                          : MD_QUERY_FAILED;
}

// Positions the slot at a frame: kPositionEndOfData also when the scan met
// the end of the data before it counted the frame.
int PositionOrEnd(int32_t frame, MdVideoSlot* s) {
  int32_t start = 0;
  const int positioned = PositionVideo(frame, &start, s);
  if (positioned == kPositioned && s->endOfData && frame >= s->scan.frameCounter) return kPositionEndOfData;
  return positioned;
}

}  // namespace

MdVideoSlot* TakeProbedVideoSlot(const char* fileName) {
  if (!fileName || std::strlen(fileName) >= kSlotPathChars || !SegmentNameFits(fileName)) return nullptr;
  MdVideoSlot* s = TakeVideoSlot();
  if (!s) return nullptr;
  std::strcpy(s->path, fileName);
  const HANDLE file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  s->file = file == INVALID_HANDLE_VALUE ? nullptr : file;
  if (!s->file || !AllocateVideoBuffers(s) || !LoadDecoderLibraries(s) || !ProbeStreamType(false, s, nullptr)) {
    EndVideoSlot(s);
    return nullptr;
  }
  return s;
}

namespace {

// A video slot positioned at frame 0 with its decoder open on the ring and
// the sequence's frame rate; null when the file cannot be read so (nothing
// of the slot stays).
MdVideoSlot* BeginQuery(const char* fileName) {
  MdVideoSlot* s = TakeProbedVideoSlot(fileName);
  if (!s) return nullptr;
  s->currentFrame = 0;
  s->frameRate = kStartFrameRate;
  if (PositionOrEnd(0, s) == kPositioned) {
    s->currentFrame = -1;
    if (OpenDecoderOnRing(s)) {
      s->decoderOpen = 1;
      s->frameRate = FrameRateOfCode(s->sequence.frameRateCode);
      return s;
    }
  }
  EndVideoSlot(s);
  return nullptr;
}

// The positions of the positioned picture: the start of the packet its
// picture start code lies in (an elementary stream: where its group
// begins) and where its group begins.
void PositionsOf(const MdVideoSlot* s, uint64_t* packetPosition, uint64_t* headerPosition) {
  *packetPosition = s->programStream ? s->picturePacketPosition : s->headerPosition;
  *headerPosition = s->headerPosition;
}

// The cut of a program stream from the picture-type windows of two
// positionings beyond the range.
int FindKeepcutCutPs(MdVideoSlot* s, int32_t first, int32_t count, KeepcutCut* cut) {
  const int64_t last = int64_t(first) + count;
  const int64_t step = GopStepForRate(s->frameRate);
  int64_t probe = last + step;
  for (int window = 0; window < 2; ++window) {
    if (probe > INT32_MAX) return MD_QUERY_FAILED;
    const int positioned = PositionOrEnd(int32_t(probe), s);
    if (positioned != kPositioned) return QueryAnswerOf(positioned);
    uint32_t iFrame = 0, anchor = 0;
    if (FindCutInWindow(s->pictureTypes, kTypeWindowFrames, s->windowBase, uint32_t(last + 1), &iFrame, &anchor)) {
      const int at = PositionOrEnd(int32_t(iFrame), s);
      if (at != kPositioned) return QueryAnswerOf(at);
      cut->frames = anchor - uint32_t(first) - 1;
      PositionsOf(s, &cut->packetPosition, &cut->headerPosition);
      return MD_QUERY_ANSWERED;
    }
    // The next window lies further on: by the range's distance from this
    // window's base, and at least by a group (a base close to the range
    // would give the same window again).
    probe += std::max(last - int64_t(s->windowBase), step);
  }
  return MD_QUERY_FAILED;
}

}  // namespace
}  // namespace md

using namespace md;

int32_t WINAPI mdGetVideoFrameInfo(const char* fileName, int32_t frame, uint64_t* packetPosition,
                                   uint64_t* headerPosition) {
  if (frame < 0 || !packetPosition || !headerPosition) return MD_QUERY_FAILED;
  MdVideoSlot* s = BeginQuery(fileName);
  if (!s) return MD_QUERY_FAILED;
  const int answer = QueryAnswerOf(PositionOrEnd(frame, s));
  if (answer == MD_QUERY_ANSWERED) PositionsOf(s, packetPosition, headerPosition);
  EndVideoSlot(s);
  return answer;
}

int32_t WINAPI mdGetKeepcutInfo(const char* fileName, int32_t first, int32_t count, uint32_t* frames,
                                uint64_t* packetPosition, uint64_t* headerPosition) {
  if (first < 0 || count < 0 || !frames || !packetPosition || !headerPosition) return MD_QUERY_FAILED;
  MdVideoSlot* s = BeginQuery(fileName);
  if (!s) return MD_QUERY_FAILED;
  KeepcutCut cut{};
  const int answer = s->programStream
                         ? FindKeepcutCutPs(s, first, count, &cut)
                         : FindKeepcutCutEs(&s->reader, s->context.ringBase, uint32_t(s->sequence.bitRateValue),
                                            s->frameRate, uint32_t(first), uint32_t(count), &cut, &s->endOfData);
  if (answer == MD_QUERY_ANSWERED) {
    *frames = cut.frames;
    *packetPosition = cut.packetPosition;
    *headerPosition = cut.headerPosition;
  }
  EndVideoSlot(s);
  return answer;
}
