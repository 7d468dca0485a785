/*
 * Measures a whole file from its two ends instead of decoding it. CalcTotalFramesEntry analyses
 * the file, reads a window at the start of the divided set and one at its end, and turns the
 * distance between them into pictures, samples and milliseconds. An elementary stream is measured
 * by GOP time codes in ElementaryTotals, a system stream by time stamps through StampSpan.
 * SearchSequenceHeaderEntry steps through small windows from the start and also supplies the count
 * with a correction of the first video stamp. Both ends share one buffer, so what the first window
 * yields must be taken before the second read.
 */
#include "session/frame_totals.h"

#include <cmath>
#include <vector>

#include "common/divided_set.h"
#include "common/start_codes.h"
#include "encfront/file_tools.h"
#include "filetools/file_analysis.h"
#include "mpeg_headers.h"
#include "pack_walk.h"
#include "session/stream_search.h"
#include "win32/handles.h"

namespace encfront {

using namespace mpegparse;

namespace {

// Only sizes windows: at this rate the two-second window is 3750000 bytes.
constexpr DWORD kUnknownVideoRateStandIn = 15000000;
constexpr double kSpanSeconds = 2.0;         // the windows at both ends
constexpr double kHeaderWindowSeconds = 0.1;  // the sequence header search's windows
// Neighbouring windows share this many bytes, so a start code cut by one window's end lies whole
// in the next.
constexpr DWORD kHeaderWindowOverlap = 100;
constexpr double kTicks = 90000.0;
constexpr double kSecondsPerDay = 86400.0;
// Half the range of a 33-bit stamp: only a first stamp above this is taken to have wrapped.
constexpr uint64_t kHalfClock = uint64_t{1} << 32;

// The rate the windows are sized by: the mux rate, else the video rate.
DWORD WindowRate(const MpegFileInfo& i) {
  if (i.muxRate) return i.muxRate;
  return i.videoBitRate == kUnknownVideoRate ? kUnknownVideoRateStandIn : i.videoBitRate;
}

// Pictures per second of a rate x 1000: the NTSC-family rates (23976,
// 29970, 59940) are n x 1000 / 1001 exactly, so that a span of whole
// picture periods counts whole pictures.
double PicturesPerSecond(DWORD rate1000) {
  if (rate1000 % 1000 == 0) return rate1000 / 1000.0;
  // For 29970 the nominal rate is 30, and 30000 / 1001 = 29.97003 lies within 0.001 of 29.97, so
  // the exact fraction is used. A rate such as 12500 is too far from its fraction and stays 12.5.
  const double nominal = std::round(rate1000 / 1000.0);
  return std::fabs(nominal * 1000 / 1001 - rate1000 / 1000.0) < 0.001 ? nominal * 1000 / 1001 : rate1000 / 1000.0;
}

// Saturates first, because converting a double outside the DWORD range is undefined.
DWORD ClampedWords(double v) { return v < 0 ? 0 : v > 4294967295.0 ? 0xFFFFFFFF : DWORD(v); }

// The span from a first to a last stamp, across one wrap of the clock: false
// when the last is not above the first and the clock cannot have wrapped.
bool StampSpan(uint64_t first, uint64_t last, uint64_t offset, double* span) {
  int64_t d = 0;
  // With a modulus of 2^33, a first stamp of 8589934000 and a last of 500 give 592 + 500 = 1092
  // ticks.
  if (last > first) d = int64_t(last - first);
  else if (first > kHalfClock) d = int64_t(kStampModulus - first + last);
  else return false;
  // The offset comes off after the wrap is resolved, and a span shorter than the offset ends as 0
  // rather than negative.
  d -= int64_t(offset);
  *span = d < 0 ? 0 : double(d);
  return true;
}

// Closes the set on every return path; it must be made only after the open is known to have
// succeeded.
struct SetCloser {
  orv::DividedSet* set;
  ~SetCloser() { orv::CloseDividedSet(set); }
};

// Reads `count` bytes at a position of the set: false on a failure.
bool ReadSet(orv::DividedSet* set, int64_t offset, DWORD origin, BYTE* buffer, DWORD count, DWORD* got) {
  orv::DividedSetSeek(set, offset, origin);
  return orv::DividedSetRead(set, buffer, count, got) != 0;
}

// Expects the buffer to hold the set's first bytes, then reuses it twice. The count runs from the
// first GOP's time code to the last GOP's time code plus the pictures that follow it. With a first
// GOP at picture 0 and a last at 300 holding 12 pictures, the last picture is 311 and the total
// 312.
DWORD ElementaryTotals(orv::DividedSet* set, std::vector<BYTE>& w, DWORD got, double f, DWORD* frames,
                       DWORD* milliseconds) {
  DWORD tc = 0;
  uint64_t at = 0;
  DWORD r = GopTimeCodeForward(w.data(), got, &tc, &at, SEARCH_FIRST);
  if (r) return r;
  const double f1 = TimeCodePictures(tc, f);
  const DWORD size = DWORD(w.size());
  // Counted back from the last byte, size - 1 bytes make the window end exactly at the set's end.
  if (!ReadSet(set, -int64_t(size - 1), orv::kSetFromLastByte, w.data(), size, &got)) return FILE_TOOL_READ_FAILED;
  r = GopTimeCodeForward(w.data(), got, &tc, &at, SEARCH_LAST);
  if (r) return r;
  // Turns the offset within the tail window into a position in the whole set.
  const uint64_t gop = orv::DividedSetSize(set) - size + at;
  // Reads again from the last GOP itself, so pictures ahead of it in the tail window are not
  // counted.
  if (!ReadSet(set, int64_t(gop), orv::kSetFromStart, w.data(), size, &got)) return FILE_TOOL_READ_FAILED;
  const double f2 = TimeCodePictures(tc, f) + double(orv::CountPictureStartCodes(w.data(), got)) - 1;
  // One GOP gives a last picture at or after the first: no midnight between.
  const double n = f2 >= f1 ? f2 - f1 + 1 : std::trunc(kSecondsPerDay * f) + f2 - f1 + 1;
  if (frames) *frames = ClampedWords(n);
  if (milliseconds) *milliseconds = ClampedWords(std::trunc(n / f * 1000));
  return FILE_TOOL_OK;
}

}  // namespace

// The outs are written only after the last check that can fail, so a refusal leaves the caller's
// variables as they were.
DWORD CalcTotalFramesEntry(const char* name, DWORD* videoFrames, DWORD* videoMilliseconds, DWORD* audioSamples,
                           DWORD* audioMilliseconds) {
  Analysis a;
  DWORD r = AnalyzeMpegFile(name, true, &a);
  if (r) return r;
  const MpegFileInfo& info = a.info;
  // Rates read from the file divide below: none of them may be 0.
  if (info.videoBitRate == 0 || info.frameRate1000 == 0) return FILE_TOOL_NOT_MPEG;
  DWORD error = 0;
  orv::DividedSet* set = orv::OpenDividedSet(name, orv::kNoSizeLimit, &error);
  if (set == orv::DividedSetFailed())
    return error == orv::kSetNoMemory ? FILE_TOOL_NO_MEMORY : OpenFailureResult(GetLastError());
  SetCloser closer{set};
  // Two seconds in bytes: a mux rate of 1394400 gives 348600. The limit to the set's size keeps
  // the seek back from the end from passing the start.
  double window = std::trunc(WindowRate(info) / 8.0 * kSpanSeconds);
  if (window > double(orv::DividedSetSize(set))) window = double(orv::DividedSetSize(set));
  if (window < 1) return FILE_TOOL_NOT_MPEG;
  std::vector<BYTE> w;
  if (!MakeBuffer(w, size_t(window))) return FILE_TOOL_NO_MEMORY;
  const DWORD size = DWORD(w.size());
  DWORD got = 0;
  if (!ReadSet(set, 0, orv::kSetFromStart, w.data(), size, &got)) return FILE_TOOL_READ_FAILED;
  const double f = PicturesPerSecond(info.frameRate1000);
  // Without a mux rate there are no packets and no stamps, so time codes serve and the audio
  // results are 0.
  if (info.muxRate == 0) {
    const DWORD zero = 0;
    r = ElementaryTotals(set, w, got, f, videoFrames, videoMilliseconds);
    if (!r && audioSamples) *audioSamples = zero;
    if (!r && audioMilliseconds) *audioMilliseconds = zero;
    return r;
  }

  // A system stream: time stamps at both ends.
  DWORD kind = info.mpegVersion;
  uint64_t v1 = 0, at = 0;
  // Pictures are stored in coding order, so the first stamp stored need not be the earliest; hence
  // the minimum here and the maximum at the end.
  r = MinPtsForward(w.data(), got, STREAM_CODE_VIDEO, &v1, &at, &kind);
  if (r) return r;
  uint64_t offset = 0;
  if (set->firstPart > 0) {
    uint64_t header = 0, pack = 0, s = 0;
    // This call opens and analyses the name anew on its own handle. Its failure is no error here:
    // the offset stays 0 and the span is not shortened.
    if (SearchSequenceHeaderEntry(name, &header, &pack, &s) == FILE_TOOL_OK && s > v1) offset = s - v1;
  }
  const bool audio = info.audioBitRate != 0;
  // The audio bit rate is a divisor below, so audio without a known rate is refused.
  if ((a.kind & KIND_AUDIO) && !audio) return FILE_TOOL_NOT_MPEG;
  uint64_t a1 = 0;
  if (audio) {
    r = PtsForward(w.data(), got, STREAM_CODE_AUDIO, &a1, &at, SEARCH_FIRST, &kind);
    if (r) return r;
  }
  if (!ReadSet(set, -int64_t(size - 1), orv::kSetFromLastByte, w.data(), size, &got)) return FILE_TOOL_READ_FAILED;
  const BYTE* end = w.data() + got;
  uint64_t v2 = 0, a2 = 0, a2At = 0;
  r = MaxPtsBackward(end, got, STREAM_CODE_VIDEO, &v2, &at, &kind);
  if (r) return r;
  DWORD tail = 0;
  if (audio) {
    r = PtsBackward(end, got, STREAM_CODE_AUDIO, &a2, &a2At, &kind);
    if (r) return r;
    // A stamp marks where its audio begins, so the data from the last stamp on is measured in
    // bytes and added to the samples. If it can't be measured, the count goes without it.
    if (LastPackDataSize(w.data() + a2At, DWORD(got - a2At), STREAM_CODE_AUDIO, &at, &tail, &kind)) tail = 0;
  }
  double d = 0, span = 0;
  if (!StampSpan(v1, v2, offset, &d)) return FILE_TOOL_NOT_MPEG;
  if (audio && !StampSpan(a1, a2, 0, &span)) return FILE_TOOL_NOT_MPEG;
  // The span counts the periods between pictures, one fewer than the pictures: 90000 ticks at 25
  // per second are 25 periods and 26 pictures.
  if (videoFrames) *videoFrames = ClampedWords(std::trunc(d * f / kTicks) + 1);
  if (videoMilliseconds) *videoMilliseconds = ClampedWords(std::trunc(d / kTicks * 1000));
  if (audioSamples) {
    // A tail of 3000 bytes at 192000 bits per second and 48000 Hz adds 0.125 s, or 6000 samples,
    // to the samples of the span.
    const double rate = info.audioSamplingRate;
    *audioSamples = audio ? ClampedWords(std::trunc(tail * 8.0 / info.audioBitRate * rate) +
                                         std::trunc(span * rate / kTicks))
                          : 0;
  }
  if (audioMilliseconds) *audioMilliseconds = audio ? ClampedWords(std::trunc(span / kTicks * 1000)) : 0;
  return FILE_TOOL_OK;
}

// Positions are returned relative to the file, the stamp as read from the pack on. An elementary
// stream reports 0 for both pack and stamp. Each out may be null.
DWORD SearchSequenceHeaderEntry(const char* name, uint64_t* headerPosition, uint64_t* packPosition, uint64_t* pts) {
  Analysis a;
  DWORD r = AnalyzeMpegFile(name, true, &a);
  if (r) return r;
  const MpegFileInfo& info = a.info;
  if (info.frameRate1000 == 0 || info.videoBitRate == 0) return FILE_TOOL_NOT_MPEG;
  const HANDLE file = OpenToolFile(name, false, &r);
  if (file == INVALID_HANDLE_VALUE) return r;
  const FileCloser closer{file};
  double window = std::trunc(WindowRate(info) / 8.0 * kHeaderWindowSeconds);
  if (window > double(a.size)) window = double(a.size);
  if (window < kHeaderWindowOverlap) return FILE_TOOL_NOT_MPEG;
  std::vector<BYTE> w;
  if (!MakeBuffer(w, size_t(window))) return FILE_TOOL_NO_MEMORY;
  const DWORD size = DWORD(w.size());
  // A window of exactly the overlap's size steps by its full size, since a step of 0 would never
  // end the loop.
  const DWORD step = size > kHeaderWindowOverlap ? size - kHeaderWindowOverlap : size;
  for (uint64_t position = 0; position < kAnalysisLimit && position < a.size; position += step) {
    DWORD got = 0;
    if (!ReadAt(file, position, w.data(), size, &got)) return FILE_TOOL_READ_FAILED;
    if (got < kHeaderWindowOverlap) break;
    if (info.muxRate == 0) {
      for (DWORD i = 0; i + 4 <= got; ++i)
        if (orv::StartCodeAt(w.data(), i, got, kSequenceHeaderCode)) {
          if (headerPosition) *headerPosition = position + i;
          if (packPosition) *packPosition = 0;
          if (pts) *pts = 0;
          return FILE_TOOL_OK;
        }
      continue;
    }
    // The first video packet whose payload holds a sequence header start
    // code, also one that runs on into the next video packet.
    PackWalker walker(w.data(), got, got == size ? kWalkReserve : 0);
    if (!walker.Start(true)) continue;
    WalkItem item;
    // The last payload's final bytes, with their offset and pack, carried from packet to packet
    // within one window.
    size_t tailFrom = 0, tailPack = 0;
    BYTE tail[3] = {};
    size_t tailBytes = 0;
    for (WalkEvent e; (e = walker.Next(&item)) == kWalkPack || e == kWalkPacket;) {
      if (e != kWalkPacket || item.code < kFirstVideoCode || item.code > kLastVideoCode) continue;
      const BYTE* payload = w.data() + item.at + item.packet.payload;
      const size_t bytes = item.packet.bytes - item.packet.payload;
      size_t found = SIZE_MAX, foundPack = walker.LastPack();
      // A start code split between the two payloads.
      BYTE join[6];
      // A four-byte code split in two leaves one to three bytes on either side, so three from each
      // are enough. A tail of 00 00 01 and a payload beginning B3 match at k = 0.
      const size_t head = bytes < 3 ? bytes : 3;
      for (size_t k = 0; k < tailBytes; ++k) join[k] = tail[k];
      for (size_t k = 0; k < head; ++k) join[tailBytes + k] = payload[k];
      // Only codes that begin in the tail count here; those that begin in the payload are left to
      // the scan below.
      for (size_t k = 0; k < tailBytes && k + 4 <= tailBytes + head; ++k)
        if (orv::StartCodeAt(join, k, tailBytes + head, kSequenceHeaderCode)) {
          found = tailFrom + k;
          // The code begins in the earlier packet, so that packet's pack is the one reported.
          foundPack = tailPack;
          break;
        }
      if (found == SIZE_MAX)
        for (size_t k = 0; k + 4 <= bytes; ++k)
          if (orv::StartCodeAt(payload, k, bytes, kSequenceHeaderCode)) {
            found = size_t(payload - w.data()) + k;
            break;
          }
      if (found != SIZE_MAX) {
        DWORD kind = info.mpegVersion;
        uint64_t stamp = 0, rel = 0;
        // Searching from the pack on keeps stamps of earlier packs in the window out of the
        // result.
        r = PtsForward(w.data() + foundPack, DWORD(got - foundPack), STREAM_CODE_VIDEO, &stamp, &rel, SEARCH_FIRST,
                       &kind);
        if (r) return r;
        if (headerPosition) *headerPosition = position + found;
        if (packPosition) *packPosition = position + foundPack;
        if (pts) *pts = stamp;
        return FILE_TOOL_OK;
      }
      tailBytes = bytes < 3 ? bytes : 3;
      for (size_t k = 0; k < tailBytes; ++k) tail[k] = payload[bytes - tailBytes + k];
      tailFrom = size_t(payload - w.data()) + bytes - tailBytes;
      tailPack = walker.LastPack();
    }
    // This window reached the file's end, so a further one would only repeat its overlap.
    if (position + got >= a.size) break;
  }
  return FILE_TOOL_NOT_MPEG;
}

}  // namespace encfront
