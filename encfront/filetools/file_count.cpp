/*
 * Fills the record from the stream-join library's description of a file, then has the library
 * demultiplex the file to count what is in it. FileCountEntry clears the shared counters, starts
 * the demultiplexer with CountData as its callback, and reads the counters when it returns. The
 * counters are one static object without a lock, so two counts must not run at the same time.
 */
#include "filetools/file_count.h"

#include <cmath>
#include <cstring>

#include "libraries/binding.h"
#include "filetools/file_analysis.h"
#include "mpeg_headers.h"
#include "outside/streamjoin/streamjoin.h"

namespace encfront {

using namespace mpegparse;

namespace {

// The top three bits tell the kind: 0xC0 to 0xDF is audio, 0xE0 to 0xFF video. An id of 0xBD masks
// to 0xA0 and is neither.
constexpr BYTE kStreamKindMask = 0xE0, kAudioStreams = 0xC0, kVideoStreams = 0xE0;

bool IsSystemType(BYTE t) {
  return t == STREAMJOIN_MPEG1_SYSTEM || t == STREAMJOIN_MPEG1_SYSTEM_B || t == STREAMJOIN_MPEG2_PROGRAM;
}
bool HasVideoType(BYTE t) { return IsSystemType(t) || t == STREAMJOIN_MPEG1_VIDEO || t == STREAMJOIN_MPEG2_VIDEO; }
bool HasAudioType(BYTE t) { return IsSystemType(t) || t == STREAMJOIN_MPEG1_AUDIO; }
bool IsMpeg2Type(BYTE t) { return t == STREAMJOIN_MPEG2_PROGRAM || t == STREAMJOIN_MPEG2_VIDEO; }

// Gives the mode numbers of an MPEG audio header, with 1, joint stereo, for any other code.
// FileCountEntry relies on 3 meaning one channel.
DWORD ModeWord(BYTE code) {
  switch (code) {
    case STREAMJOIN_MODE_SINGLE: return 3;
    case STREAMJOIN_MODE_DUAL: return 2;
    case STREAMJOIN_MODE_STEREO: return 0;
    default: return 1;
  }
}

// Counts the start codes of video data: a picture, a GOP; the rest is
// stepped over.
void CountCodes(CountRun& run, const BYTE* p, size_t length) {
  size_t i = 0;
  while (i + 4 <= length) {
    // A third byte above 1 cannot belong to a 00 00 01 prefix starting at i, i + 1 or i + 2, so
    // all three are skipped. In 00 00 05 00 00 01 00 the scan jumps from 0 to 3 and meets the
    // picture code there.
    if (p[i + 2] > 1) {
      i += 3;
      continue;
    }
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      if (p[i + 3] == kPictureCode) ++run.pictures;
      else if (p[i + 3] == kGroupCode) ++run.groups;
      i += 4;
      continue;
    }
    ++i;
  }
}

}  // namespace

CountRun& Counters() {
  static CountRun run;
  return run;
}

DWORD WINAPI CountData(DWORD streamId, DWORD bytes, const BYTE* data) {
  CountRun& run = Counters();
  const BYTE id = BYTE(streamId);
  if ((id & kStreamKindMask) == kAudioStreams) {
    run.audioBytes += bytes;
    return 1;
  }
  if ((id & kStreamKindMask) != kVideoStreams) return 1;
  if (bytes < 4 || !data) return 0;
  // The join of the previous data's last four bytes and these first four,
  // for a start code split between calls.
  BYTE join[8];
  std::memcpy(join, run.last, 4);
  std::memcpy(join + 4, data, 4);
  // Starts 1 to 3 cover just the codes that straddle the join: one at 0 was counted with the
  // previous data, and one at 4 is left to CountCodes. If the old data ended in 00 00 01 and the
  // new begins with 00, the picture is found at 1.
  for (size_t i = 1; i < 4; ++i) {
    if (join[i] == 0 && join[i + 1] == 0 && join[i + 2] == 1) {
      if (join[i + 3] == kPictureCode) ++run.pictures;
      else if (join[i + 3] == kGroupCode) ++run.groups;
    }
  }
  CountCodes(run, data, bytes);
  std::memcpy(run.last, data + bytes - 4, 4);
  return 1;
}

DWORD WINAPI CountEnd(DWORD) { return 0; }

DWORD FileCountEntry(const char* name, MpegFileInfo* info) {
  if (!info) return 0;
  *info = MpegFileInfo{};
  const LibraryBinder& join = Binding().streamjoin;
  const auto query = join.Entry<PFN_StreamjoinQueryFileInfo>(STREAMJOIN_QUERY_FILE_INFO);
  const auto demux = join.Entry<PFN_StreamjoinDemux>(STREAMJOIN_DEMUX);
  if (!query || !demux || !name) return 0;
  StreamjoinFileInfo f{};
  if (query(name, &f) != 0) return 0;
  const BYTE t = f.streamType;
  if (!HasVideoType(t) && !HasAudioType(t)) return 0;
  info->mpegVersion = IsMpeg2Type(t) ? 2 : 1;
  double video = 0;
  if (HasVideoType(t)) {
    info->width = f.width;
    info->height = f.height;
    info->aspectRatio = f.aspectRatio;
    info->frameRate1000 = f.frameRate1000;
    info->videoBitRate = f.videoBitRate;
    info->userDataBitRate = f.userDataBitRate;
    info->userDataFrameCount = f.userDataFrameCount;
    video = f.userDataBitRate ? f.userDataBitRate : f.videoBitRate;
  }
  if (HasAudioType(t)) {
    info->audioSamplingRate = f.audioSamplingRate;
    info->audioLayer = f.audioLayer;
    info->audioMode = ModeWord(f.audioMode);
    info->channels = info->audioMode == 3 ? 1 : 2;
    info->audioBitRate = f.audioBitRate;
  }
  double total = video + info->audioBitRate;
  if (IsSystemType(t)) {
    info->muxRate = f.muxRate;
    // The same choice as in TotalBitRate, but the result is not rounded to a multiple of 400.
    total = f.userDataBitRate && f.userDataBitRate < f.videoBitRate
                ? WithPackOverhead(total, info->mpegVersion)
                : f.muxRate;
  }
  info->totalBitRate = total > 4294967295.0 ? 0xFFFFFFFF : DWORD(total);
  // Also puts the last bytes back to 0xCC, so the end of an earlier file cannot form a start code
  // with the start of this one.
  Counters() = CountRun{};
  // A failure here leaves the queried values in the record, so callers must go by the return
  // value.
  if (demux(name, &f, CountData, CountEnd) != 0) return 0;
  const CountRun& run = Counters();
  // Pictures are counted directly, samples derived from bytes: 480000 bytes at 192000 bits per
  // second last 20 seconds, which is 960000 samples at 48000 Hz.
  info->videoFrames = run.pictures;
  // A rate of 0 leaves the samples unknown.
  if (info->audioBitRate)
    info->audioSamples =
        DWORD(std::trunc(double(run.audioBytes) * 8 / info->audioBitRate * info->audioSamplingRate + 0.5));
  return 1;
}

}  // namespace encfront
