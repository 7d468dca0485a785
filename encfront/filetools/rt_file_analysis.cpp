/*
 * Decides whether a file is a program or system stream, a bare video stream or a bare audio
 * stream, and estimates its frame and sample counts. RtFileInfoEntry calls RtAnalyzeMpegFile,
 * which reads the file in overlapping windows, up to three passes over its start, and stops at the
 * first pass that recognises it. The passes write into one shared MpegFileInfo, so values from a
 * pass that failed stay in the record. The counts are derived afterwards from the file size and
 * the total bit rate.
 */
#include "filetools/rt_file_analysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/mpeg_system.h"
#include "common/start_codes.h"
#include "filetools/file_analysis.h"
#include "libraries/rt_library_calls.h"
#include "pack_walk.h"
#include "win32/files.h"
#include "win32/handles.h"

namespace encfront {

namespace {

namespace sys = orv::mpeg;

constexpr size_t kTransportPacket = 188;
constexpr size_t kTransportPackets = 300;
constexpr uint8_t kTransportSync = 0x47;
// Successive windows share this many bytes, so that a header split by one window's end is met
// whole in the next: full windows start at 0, 126976, 253952 and so on. It is also the smallest
// read a pass will look at.
constexpr DWORD kWindowOverlap = 4096;
// Compared with a window's start, not its end, so the last window may read beyond it.
constexpr uint64_t kPassLimit = 3950000;
// A packet that does not leave this many bytes after its length's end
// within the bytes read counts as cut.
constexpr size_t kCutSlack = 10;
constexpr size_t kCutRestartBefore = 4;  // a cut window's next read starts this far before its last pack
// Not zero, so code that divides by the rate has to test for this value as well as for 0.
constexpr DWORD kUnknownPictureRate = 0xFFFFFFFF;
constexpr size_t kNotMet = size_t(-1);

enum : DWORD { kFoundAudio = 1, kFoundVideo = 2, kFoundBoth = 3 };

bool IsTransportStream(const BYTE* p, size_t got) {
  // The last sync byte tested is at 299 * 188 = 56212, so at least 56213 bytes are needed; a
  // shorter read is never taken for a transport stream.
  if (got <= (kTransportPackets - 1) * kTransportPacket) return false;
  for (size_t i = 0; i < kTransportPackets; ++i)
    if (p[i * kTransportPacket] != kTransportSync) return false;
  return true;
}

bool IsStartCode(const BYTE* p, size_t at, size_t length, uint8_t code) {
  return orv::StartCodeAt(p, at, length, code);
}

bool IsSystemCode(const BYTE* p, size_t at, size_t length) {
  // The length test has to come first: it keeps length - at from wrapping and p[at + 3] inside the
  // bytes.
  return at + 4 <= length && sys::IsStartCodePrefix(p + at, length - at) && p[at + 3] >= sys::kFirstSystemCode;
}

void FillVideoWords(const VideoHeaderInfo& h, MpegFileInfo* info) {
  info->width = h.horizontalSize;
  info->height = h.verticalSize;
  info->aspectRatio = h.aspectRatio;
  info->frameRate1000 = RtFrameRate1000(h.frameRateCode);
  info->videoBitRate = h.bitRate;
  info->mpegVersion = h.mpeg2 ? 2 : 1;
  // The library gives the header's rate where the stream has no encoder
  // user data: that is no user-data rate.
  info->userDataBitRate = h.userDataBitRate != h.bitRate ? h.userDataBitRate : 0;
  info->userDataFrameCount = h.userDataFrameCount;
}

// A sequence header accepted by the parser: at byte 0, or (searching) the
// first one with a group start code after it in the bytes.
bool SequenceStep(const BYTE* b, size_t n, bool search, SequenceHeaderParser parse, MpegFileInfo* info,
                  size_t* at) {
  VideoHeaderInfo h{};
  if (!search) {
    if (!IsStartCode(b, 0, n, sys::kSequenceHeaderCode) || parse(b, DWORD(n), &h) != 1) return false;
    FillVideoWords(h, info);
    *at = 0;
    return true;
  }
  // Kept from one candidate to the next, so the bytes are not searched again for each header. With
  // headers at 0 and 200 and a group at 500, one search serves both if the parser refuses the
  // first; a header at 600 needs a new one.
  size_t group = 0;  // the first group start code at or after the candidate's end
  bool groupKnown = false;
  for (size_t i = 0; i + 4 <= n; ++i) {
    if (!IsStartCode(b, i, n, sys::kSequenceHeaderCode)) continue;
    if (!groupKnown || group < i + 4) {
      group = sys::FindStartCode(b, n, i + 4);
      while (group < n && b[group + 3] != sys::kGroupStartCode) group = sys::FindStartCode(b, n, group + 1);
      groupKnown = true;
    }
    if (group >= n) return false;  // no group start code follows any later header either
    if (parse(b + i, DWORD(n - i), &h) == 1) {
      FillVideoWords(h, info);
      *at = i;
      return true;
    }
  }
  return false;
}

enum PesMode { kSkipOnly, kVideoMode, kAudioMode };

// One packet at s (its 6-byte head within the bytes): parsed in the mode
// unless it is cut; the position after it.
size_t PesStep(const BYTE* b, size_t got, size_t s, PesMode mode, bool search, SequenceHeaderParser parse,
               MpegFileInfo* info, DWORD* found, bool* cut) {
  const size_t length = size_t(b[s + 4]) << 8 | b[s + 5];
  // With a length of 2028 the next packet is due at s + 2034, and this one counts as cut unless at
  // least 2039 bytes remain from s. The position returned may then lie past the bytes read, which
  // is harmless because the walk's loop ends on a cut.
  if (got - s <= length + kCutSlack) {
    *cut = true;
    return s + sys::kPacketHeadBytes + length;
  }
  mpegparse::PacketHeader packet;
  // A header that runs past its packet leaves no payload to look at.
  if (mode != kSkipOnly && mpegparse::ReadPacketHeader(b + s, got - s, &packet) && packet.payload <= packet.bytes) {
    // Each payload is looked at by itself: when searching, the sequence header and the group start
    // code after it must lie in the same packet.
    const BYTE* payload = b + s + packet.payload;
    const size_t bytes = packet.bytes - packet.payload;
    size_t at = 0;
    if (mode == kVideoMode && SequenceStep(payload, bytes, search, parse, info, &at)) *found |= kFoundVideo;
    if (mode == kAudioMode && SimpleAudioCheck(payload, bytes, search, info, &at)) *found |= kFoundAudio;
  }
  return s + sys::kPacketHeadBytes + length;
}

// Success needs both an audio and a video stream, so packs carrying just one of them are left to
// the later passes. firstPack tells the caller about leading data, lastPack where to read again
// after a cut.
struct WalkOutcome {
  bool success = false;
  bool cut = false;
  size_t firstPack = kNotMet;
  size_t lastPack = 0;
};

bool AllZero(const BYTE* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// The packs and packets of one window until both streams are found, the
// walk stops or a packet is cut by the end of the bytes read.
WalkOutcome WalkPacks(const BYTE* b, size_t got, bool search, SequenceHeaderParser parse, MpegFileInfo* info,
                      DWORD* found) {
  WalkOutcome o;
  size_t start = kNotMet;
  for (size_t i = 0; i + 4 <= got; ++i) {
    if (IsStartCode(b, i, got, sys::kPackStartCode)) {
      start = i;
      break;
    }
    if (!search) break;
  }
  if (start == kNotMet) return o;
  o.firstPack = o.lastPack = start;
  sys::PackHeader pack;
  const sys::HeaderRead first = sys::ReadPackHeader(b + start, got - start, &pack);
  if (first != sys::kHeaderRead) {
    o.cut = first == sys::kHeaderCut;
    return o;
  }
  info->mpegVersion = pack.kind == sys::kPackMpeg2 ? 2 : 1;
  info->muxRate = sys::MuxRateBits(pack);
  size_t pos = start + pack.bytes;
  while (!o.cut) {
    // Tested before the reserve check below, so that a second stream found in the window's last
    // usable packet still counts.
    if (*found == kFoundBoth) {
      o.success = true;
      return o;
    }
    if (got < mpegparse::kWalkReserve || pos > got - mpegparse::kWalkReserve) return o;
    size_t i = pos;
    while (i < pos + mpegparse::kStartCodeReach && i + 4 <= got && !IsSystemCode(b, i, got)) ++i;
    if (i >= pos + mpegparse::kStartCodeReach || !IsSystemCode(b, i, got)) {
      // Between packets a few stray bytes are tolerated, up to kStartCodeReach. Beyond that, just
      // a whole block of zeros is stepped over; anything else ends this window's walk.
      if (pos + mpegparse::kEmptySectorBytes <= got && AllZero(b + pos, mpegparse::kEmptySectorBytes)) {
        pos += mpegparse::kEmptySectorBytes;
        continue;
      }
      return o;
    }
    const uint8_t code = b[i + 3];
    if (code == sys::kProgramEndCode) return o;
    if (code == sys::kPackStartCode) {
      const sys::HeaderRead r = sys::ReadPackHeader(b + i, got - i, &pack);
      if (r == sys::kHeaderBroken) {
        pos = i + 4;
        continue;
      }
      // Set before the cut is noted, so that a pack header cut by the window's end is itself the
      // place the next read starts from.
      o.lastPack = i;
      if (r == sys::kHeaderCut) o.cut = true;
      pos = i + pack.bytes;
      continue;
    }
    if (code == sys::kSystemHeaderStartCode) {
      sys::SystemHeader header;
      const sys::HeaderRead r = sys::ReadSystemHeader(b + i, got - i, &header);
      if (r == sys::kHeaderCut) o.cut = true;
      pos = r == sys::kHeaderBroken ? i + 4 : i + header.bytes;
      continue;
    }
    if (i + sys::kPacketHeadBytes > got) {
      o.cut = true;
      continue;
    }
    if (code == sys::kPrivateStream2Code) {
      const size_t length = size_t(b[i + 4]) << 8 | b[i + 5];
      if (got - (i + sys::kPacketHeadBytes) < length + 1) o.cut = true;
      pos = i + sys::kPacketHeadBytes + length;
      continue;
    }
    PesMode mode = kSkipOnly;
    // A kind already found is skipped by its length, so a second video or audio stream does not
    // replace the first one's values.
    if (code >= sys::kFirstVideoStreamCode && code <= sys::kLastVideoStreamCode && !(*found & kFoundVideo))
      mode = kVideoMode;
    else if (code >= sys::kFirstAudioStreamCode && code <= sys::kLastAudioStreamCode && !(*found & kFoundAudio))
      mode = kAudioMode;
    pos = PesStep(b, got, i, mode, search, parse, info, found, &o.cut);
  }
  return o;
}

DWORD TotalRate(const MpegFileInfo& i, DWORD pass) {
  double total = 0;
  if (pass & RT_PASS_VIDEO) total += i.userDataBitRate ? i.userDataBitRate : i.videoBitRate;
  if (pass & RT_PASS_AUDIO) total += i.audioBitRate;
  // The system value has the video and audio bits set, so both rates were added above. That sum is
  // used, with pack overhead, just where the user-data rate is below the header's: 8000000 against
  // 15000000 with 224000 of audio starts from 8224000. Otherwise the mux rate replaces it.
  if (pass == RT_PASS_SYSTEM)
    total = i.userDataBitRate && i.videoBitRate > i.userDataBitRate ? WithPackOverhead(total, i.mpegVersion)
                                                                     : i.muxRate;
  return total >= 4294967295.0 ? 0xFFFFFFFF : DWORD(total);
}

// Converting a double beyond the range of DWORD is undefined, hence the clamp before the cast.
DWORD ClampedCount(double n) { return n >= 4294967295.0 ? 0xFFFFFFFF : DWORD(n); }

}  // namespace

DWORD RtFrameRate1000(DWORD code) {
  if (code == 0) return kUnknownPictureRate;
  return sys::FrameRateOfCode(code).x1000;
}

DWORD RtAnalyzeMpegFile(const char* name, bool search, SequenceHeaderParser parse, RtAnalysis* out) {
  *out = RtAnalysis{};
  MpegFileInfo& info = out->info;
  DWORD result = 0;
  const HANDLE file = OpenToolFile(name, false, &result);
  if (file == INVALID_HANDLE_VALUE) return result;
  const FileCloser closer{file};
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return FILE_TOOL_ACCESS_DENIED;
  out->size = uint64_t(size.QuadPart);
  std::vector<BYTE> window;
  if (!MakeBuffer(window, kRtAnalysisWindow)) return FILE_TOOL_NO_MEMORY;
  BYTE* const b = window.data();
  DWORD got = 0;
  if (!ReadAt(file, 0, b, kRtAnalysisWindow, &got)) return FILE_TOOL_READ_FAILED;
  if (IsTransportStream(b, got)) return FILE_TOOL_NOT_MPEG;

  bool readFailed = false;
  DWORD found = 0;  // the pack walk's streams, kept across its windows
  // The system pass must come first: the other two look at raw bytes and could accept a header
  // lying inside a program stream's packets.
  for (const DWORD pass : {RT_PASS_SYSTEM, RT_PASS_VIDEO, RT_PASS_AUDIO}) {
    bool searchNow = search;
    bool leading = false;
    uint64_t position = 0;
    for (bool first = true; position < kPassLimit; first = false) {
      if (!ReadAt(file, position, b, kRtAnalysisWindow, &got)) {
        readFailed = true;
        break;
      }
      if (got < kWindowOverlap) break;
      bool recognised = false, cut = false;
      size_t headerAt = kNotMet, lastPack = 0, at = 0;
      if (pass == RT_PASS_SYSTEM) {
        const WalkOutcome o = WalkPacks(b, got, searchNow, parse, &info, &found);
        recognised = o.success;
        headerAt = o.firstPack;
        cut = o.cut;
        lastPack = o.lastPack;
      } else if (pass == RT_PASS_VIDEO) {
        if ((recognised = SequenceStep(b, got, searchNow, parse, &info, &at))) headerAt = at;
      } else if ((recognised = SimpleAudioCheck(b, got, searchNow, &info, &at))) {
        headerAt = at;
      }
      // Later windows start at arbitrary offsets, so a header at byte 0 can be demanded of the
      // first one alone.
      searchNow = true;
      // In the system pass the first pack counts even if the streams are found in a later window.
      // A first header met after the first window leaves this false.
      if (first && headerAt != kNotMet && headerAt > 0) leading = true;
      if (recognised) {
        out->pass = pass;
        out->leadingData = leading;
        break;
      }
      const uint64_t end = position + got;
      // A remainder of 4096 bytes or less is not worth another window: a file of 135000 bytes is
      // judged by its first 131072.
      if (end + kWindowOverlap >= out->size) break;
      uint64_t back = kWindowOverlap;
      // A cut packet: read again from just before the last pack header,
      // as long as that moves the reading on.
      if (cut && got - lastPack < got) back = std::min<uint64_t>(got - lastPack + kCutRestartBefore, got - 1);
      position = end - back;
    }
    if (out->pass) break;
  }
  if (out->pass) info.totalBitRate = TotalRate(info, out->pass);
  // A failed read ends its own pass but not the later ones; the failure is still reported if one
  // of those recognises the file.
  if (readFailed) return FILE_TOOL_READ_FAILED;
  return out->pass ? FILE_TOOL_OK : FILE_TOOL_NOT_MPEG;
}

DWORD RtFileInfoEntry(const char* name, MpegFileInfo* record, bool search, DWORD* leadingData,
                      SequenceHeaderParser parse) {
  if (record) *record = MpegFileInfo{};
  if (leadingData) *leadingData = 0;
  RtAnalysis a;
  const DWORD result = RtAnalyzeMpegFile(name, search, parse, &a);
  MpegFileInfo& i = a.info;
  // A total rate of 0 leaves no duration: no frames and no samples.
  if (result == FILE_TOOL_OK && i.totalBitRate) {
    // 10000000 bytes at 8000000 bits a second last 10 seconds; with a frameRate1000 of 29970 that
    // is 299.7, so 299 frames.
    double seconds = double(a.size) * 8 / i.totalBitRate;
    if (i.frameRate1000 && i.frameRate1000 != kUnknownPictureRate) {
      const double rate = i.frameRate1000 / 1000.0;
      i.videoFrames = ClampedCount(std::trunc(seconds * rate));
      // The duration is cut back to whole pictures so that the audio count matches them: 299
      // frames last 9.9766 seconds, which gives 478878 samples at 48000.
      seconds = i.videoFrames / rate;
    }
    if (i.audioSamplingRate) i.audioSamples = ClampedCount(std::trunc(seconds * i.audioSamplingRate));
  }
  if (record) *record = i;
  if (result != FILE_TOOL_OK) return result;
  if (leadingData) *leadingData = a.leadingData;
  return search ? FILE_TOOL_OK : FILE_TOOL_INFO_OK;
}

DWORD RealTimeFileInfo(const char* name, MpegFileInfo* record, bool search, DWORD* leadingData) {
  return RtFileInfoEntry(name, record, search, leadingData, ReadSequenceHeaderInfo);
}

}  // namespace encfront
