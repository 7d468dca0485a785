/*
 * Identifies an MPEG file from its first bytes and estimates its length from its size and bit
 * rate. AnalyzeMpegFile refuses transport streams, then tries a system pass, a video pass and an
 * audio pass in that order; a later pass runs only if the ones before it found no kind. The system
 * pass walks packets through one SystemPass object that carries its state from window to window,
 * and the record is cleared after a failed system or video pass. FileInfoEntry runs the analysis
 * and turns the total rate into frame and sample counts.
 */
#include "filetools/file_analysis.h"

#include <cmath>
#include <cstring>
#include <new>

#include "common/start_codes.h"
#include "mpeg_headers.h"
#include "params/model.h"
#include "pack_walk.h"
#include "params/rates.h"
#include "win32/files.h"
#include "win32/handles.h"

namespace encfront {

using namespace mpegparse;

namespace {

constexpr size_t kTransportPacket = 188;
constexpr uint8_t kTransportSync = 0x47;
constexpr size_t kTransportPackets = 300;
// Cap on the video bytes SystemPass::Video holds while it waits for a complete sequence header.
constexpr size_t kAccumulated = 8192;
constexpr uint32_t kPrivateCountToTell = 20;
constexpr size_t kStrictAudioReach = 4608;
constexpr size_t kStrictAudioFollowers = 3;
// A following header may start from 3 bytes before to 3 bytes after the computed frame end: 7
// positions.
constexpr size_t kFrameEndSlack = 3, kFrameEndReach = 7;
constexpr DWORD kRateUnit = 400;

bool IsTransportStream(const BYTE* p, size_t length) {
  // 300 packets in a row, or every whole packet of a shorter file.
  const size_t whole = length / kTransportPacket;
  // A full window of 131072 bytes holds 697 whole packets, so 300 are checked; a file of 1000
  // bytes has 5, and all 5 must start with the sync byte. Below two packets, one matching byte
  // would prove too little.
  const size_t needed = whole < kTransportPackets ? whole : kTransportPackets;
  if (needed < 2) return false;
  for (size_t i = 0; i < needed; ++i)
    if (p[i * kTransportPacket] != kTransportSync) return false;
  return true;
}

// An audio header that names a known layer, rate and frequency.
bool UsableAudioHeader(const BYTE* p, size_t length, AudioHeaderInfo* h) {
  // Indexes 0 and 15 name no fixed rate in an MPEG audio header, so FillAudioWords is not given
  // them.
  return ParseAudioHeader(p, length, h) == kParsed && h->bitRateIndex >= 1 && h->bitRateIndex <= 14 &&
         SamplingRateOf(uint32_t(h->samplingFrequency)) != 0;
}

void FillAudioWords(const AudioHeaderInfo& h, MpegFileInfo* info) {
  info->audioLayer = DWORD(h.layer);
  info->audioBitRate = AudioBitRate(DWORD(h.bitRateIndex));
  info->audioMode = DWORD(h.mode);
  info->channels = h.mode == AUDIO_SINGLE_CHANNEL ? 1 : 2;
  info->audioSamplingRate = SamplingRateOf(uint32_t(h.samplingFrequency));
}

// A header that three more of the same layer, rate and frequency follow,
// each where the one before it ends.
bool StrictAudioSearch(const BYTE* p, size_t length, MpegFileInfo* info, size_t* at) {
  for (size_t i = 0; i < kStrictAudioReach && i + 4 <= length; ++i) {
    if (p[i] != 0xFF || (p[i + 1] & 0xF0) != 0xF0) continue;
    AudioHeaderInfo first;
    // A frame length of 0 would make the expected position wrap below zero at offset 0, so such a
    // header is passed over.
    if (!UsableAudioHeader(p + i, length - i, &first) || AudioFrameBytes(first) == 0) continue;
    size_t from = i;
    size_t found = 0;
    for (; found < kStrictAudioFollowers; ++found) {
      // With 417-byte frames and a header at 0, the next one is looked for from 414 to 420. The
      // slack takes in frames a byte longer or shorter through padding, as the first frame's
      // length serves for each step.
      const size_t expected = from + AudioFrameBytes(first) - kFrameEndSlack;
      bool next = false;
      for (size_t j = expected; j < expected + kFrameEndReach && j + 4 <= length; ++j) {
        AudioHeaderInfo h;
        if (p[j] == 0xFF && ParseAudioHeader(p + j, length - j, &h) == kParsed && h.layer == first.layer &&
            h.bitRateIndex == first.bitRateIndex && h.samplingFrequency == first.samplingFrequency) {
          // Measuring on from the header actually met keeps padding bytes from adding up over the
          // steps.
          from = j;
          next = true;
          break;
        }
      }
      if (!next) break;
    }
    if (found == kStrictAudioFollowers) {
      FillAudioWords(first, info);
      *at = i;
      return true;
    }
  }
  return false;
}

void FillVideoWords(const SequenceRecord& s, const BYTE* picture, size_t pictureBytes, MpegFileInfo* info) {
  info->width = s.width;
  info->height = s.height;
  info->aspectRatio = s.aspectRatio;
  info->frameRate1000 = FrameRate1000Of(s.frameRateCode);
  info->videoBitRate = s.bitRate;
  info->userDataBitRate = s.userDataBitRate;
  info->userDataFrameCount = s.userDataFrameCount;
  MpegPictureInfo pic{};
  // The picture header is looked for from the sequence header on; without one the structure is
  // stored as 0 and top field first as 1.
  const bool found = ReadPictureHeader(picture, pictureBytes, &pic);
  StoreFurtherHeaderFields(*info, s.progressiveSequence, s.closedGop, s.brokenLink,
                           found ? pic.pictureStructure : 0, found ? pic.topFieldFirst : 1);
}

// A sequence header with a GOP or picture start code after it in the data
// (anywhere when searching, else at byte 0), parsed: true with its offset.
bool FindSequenceHeader(const BYTE* p, size_t length, bool search, SequenceRecord* s, size_t* at) {
  for (size_t i = 0; i + 4 <= length; ++i) {
    if (orv::StartCodeAt(p, i, length, kSequenceHeaderCode)) {
      bool followed = false;
      // The body reads p[j + 3], so NextStartCode must return either a start code with its four
      // bytes in range or a value of at least length.
      for (size_t j = NextStartCode(p, length, i + 4); j < length; j = NextStartCode(p, length, j + 1))
        if (p[j + 3] == kGroupCode || p[j + 3] == kPictureCode) {
          followed = true;
          break;
        }
      if (followed && ScanSequenceHeader(p + i, length - i, s) == kParsed) {
        *at = i;
        return true;
      }
    }
    if (!search) break;
  }
  return false;
}

bool VideoElementaryCheck(const BYTE* p, size_t length, bool search, MpegFileInfo* info, size_t* at) {
  SequenceRecord s;
  if (!FindSequenceHeader(p, length, search, &s, at)) return false;
  FillVideoWords(s, p + *at, length - *at, info);
  info->mpegVersion = s.mpeg2 ? 2 : 1;
  return true;
}

// The state of the system pass across its windows.
struct SystemPass {
  MpegFileInfo* info = nullptr;
  bool videoFound = false, audioFound = false;
  uint32_t ac3Packets = 0, pcmPackets = 0;
  std::vector<BYTE> accumulated;
  bool firstPackSeen = false;
  size_t firstPackAt = 0;

  // Gathers payload across packets, since a sequence header and the picture code after it may lie
  // in different ones. WalkWindow sends no more video here once videoFound is set.
  void Video(const BYTE* payload, size_t bytes) {
    const size_t room = kAccumulated - accumulated.size();
    accumulated.insert(accumulated.end(), payload, payload + (bytes < room ? bytes : room));
    SequenceRecord s;
    size_t at = 0;
    if (FindSequenceHeader(accumulated.data(), accumulated.size(), true, &s, &at)) {
      FillVideoWords(s, accumulated.data() + at, accumulated.size() - at, info);
      videoFound = true;
      return;
    }
    // Keep what may still become a header: from the last sequence header
    // start on, or the last 3 bytes.
    size_t keep = accumulated.size() > 3 ? accumulated.size() - 3 : 0;
    // Going backwards meets the last header first. With 2000 bytes held and a header at 100, 1900
    // are kept; with no header only 3 are, enough for a start code prefix split between payloads.
    for (size_t i = accumulated.size(); i-- > 0;)
      if (orv::StartCodeAt(accumulated.data(), i, accumulated.size(), kSequenceHeaderCode)) {
        keep = i;
        break;
      }
    // A full buffer with its header at 0 would leave no room for the next payload and the search
    // could not advance, so the 8192 bytes are cut to their last 3.
    if (keep == 0 && accumulated.size() >= kAccumulated) keep = accumulated.size() - 3;
    accumulated.erase(accumulated.begin(), accumulated.begin() + ptrdiff_t(keep));
  }

  // Carries nothing over between payloads: a usable header must lie whole within one of them.
  void Audio(const BYTE* payload, size_t bytes) {
    size_t at = 0;
    if (SimpleAudioCheck(payload, bytes, true, info, &at)) audioFound = true;
  }

  // True when the pass may end: both streams, or video and a private stream.
  bool Private(const BYTE* payload, size_t bytes) {
    if (!bytes) return false;
    // The counts run on across windows: the 20th packet starting with 0x80 to 0x87 marks AC-3, the
    // 20th with 0xA0 to 0xA7 linear PCM. The mark may come before the video is found; then a later
    // private packet ends the pass.
    if (payload[0] >= 0x80 && payload[0] <= 0x87 && ++ac3Packets >= kPrivateCountToTell) MarkAc3Audio(*info);
    if (payload[0] >= 0xA0 && payload[0] <= 0xA7 && ++pcmPackets >= kPrivateCountToTell) MarkLinearPcmAudio(*info);
    return PrivateAudioMarked(*info) && videoFound;
  }
};

enum WindowOutcome { kWindowMore, kWindowDone, kWindowStop };

// One window of the system pass: whether the pass goes on, ends with a
// kind, or stops; *next the next window's position.
WindowOutcome WalkWindow(SystemPass& pass, const BYTE* w, size_t got, uint64_t position, bool search,
                         bool first, DWORD* kind, uint64_t* next) {
  PackWalker walker(w, got, kWalkReserve);
  *next = position + got - kAnalysisOverlap;
  if (!walker.Start(search)) return first && !search ? kWindowStop : kWindowMore;
  if (first) pass.firstPackAt = walker.FirstPack();
  WalkItem item;
  for (;;) {
    const WalkEvent e = walker.Next(&item);
    if (e == kWalkPack) {
      if (!pass.firstPackSeen) {
        pass.firstPackSeen = true;
        pass.info->mpegVersion = item.pack.kind;
        pass.info->muxRate = item.pack.muxRate;
      }
      continue;
    }
    if (e == kWalkCut) {
      // On a cut the next window starts at the last pack, so that pack is walked again from its
      // start. In a full first window with its last pack at 130000, next becomes 130000 in place
      // of 126976. A last pack at 0 would bring back the same window, so the overlap step stands.
      if (walker.LastPack() > 0) *next = position + walker.LastPack();
      return kWindowMore;
    }
    if (e != kWalkPacket) return kWindowMore;
    const BYTE* payload = w + item.at + item.packet.payload;
    const size_t bytes = item.packet.bytes - item.packet.payload;
    const BYTE code = item.code;
    if (code >= kFirstVideoCode && code <= kLastVideoCode && !pass.videoFound) pass.Video(payload, bytes);
    else if (code >= kFirstAudioCode && code <= kLastAudioCode && !pass.audioFound) pass.Audio(payload, bytes);
    else if (code == kPrivateStream1Code && pass.Private(payload, bytes)) {
      *kind = KIND_VIDEO | KIND_SYSTEM;
      // The kind has no audio bit here, so TotalBitRate adds no audio rate.
      return kWindowDone;
    }
    if (pass.videoFound && pass.audioFound) {
      *kind = KIND_VIDEO | KIND_AUDIO | KIND_SYSTEM;
      return kWindowDone;
    }
  }
}

// The user data's video rate is preferred to the sequence header's. In a system stream the mux
// rate replaces the sum, unless the user data gives a nonzero rate below the header's; then the
// sum gets the pack overhead. User data of 4000000 and audio of 224000 in MPEG-2 packs give
// 4295308, rounded down to 4295200.
DWORD TotalBitRate(const MpegFileInfo& i, DWORD kind) {
  double total = 0;
  if (kind & KIND_VIDEO) total += i.userDataBitRate ? i.userDataBitRate : i.videoBitRate;
  if (kind & KIND_AUDIO) total += i.audioBitRate;
  if (kind & KIND_SYSTEM) {
    if (i.userDataBitRate == 0 || i.videoBitRate <= i.userDataBitRate)
      total = i.muxRate;
    else
      total = WithPackOverhead(total, i.mpegVersion);
  }
  const DWORD rate = DWORD(total);
  // A total under 400 becomes 0, which FileInfoEntry refuses.
  return rate / kRateUnit * kRateUnit;
}

}  // namespace

// Leaves the record and *at untouched when it finds nothing. One header is enough, so a searching
// caller may accept a chance match.
bool SimpleAudioCheck(const BYTE* p, size_t length, bool search, MpegFileInfo* info, size_t* at) {
  AudioHeaderInfo h;
  for (size_t i = 0; i + 4 <= length; ++i) {
    if (p[i] == 0xFF && UsableAudioHeader(p + i, length - i, &h)) {
      FillAudioWords(h, info);
      *at = i;
      return true;
    }
    if (!search) break;
  }
  return false;
}

// Any version other than 2 takes the MPEG-1 factor: 1500000 becomes 1523809.
double WithPackOverhead(double streams, DWORD mpegVersion) {
  constexpr double kMpeg2PackOverhead = 1.0168818, kMpeg1PackOverhead = 1.0158731;
  return std::trunc(streams * (mpegVersion == 2 ? kMpeg2PackOverhead : kMpeg1PackOverhead));
}

// Needs an open handle: AnalyzeMpegFile returns on INVALID_HANDLE_VALUE before it makes a
// FileCloser.
FileCloser::~FileCloser() { CloseHandle(file); }

DWORD OpenFailureResult(DWORD e) {
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_BAD_PATHNAME) return FILE_TOOL_MISSING;
  if (e == ERROR_ACCESS_DENIED || e == ERROR_READ_FAULT) return FILE_TOOL_ACCESS_DENIED;
  // Errors not listed above, such as a sharing violation, end here.
  return FILE_TOOL_OPEN_FAILED;
}

HANDLE OpenToolFile(const char* name, bool write, DWORD* result) {
  if (!name) {
    *result = FILE_TOOL_MISSING;
    return INVALID_HANDLE_VALUE;
  }
  // FILE_SHARE_READ lets others read the file while it is open but not write to it. The caller
  // owns the handle and must close it.
  const HANDLE file = CreateFileA(name, write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  *result = file == INVALID_HANDLE_VALUE ? OpenFailureResult(GetLastError()) : FILE_TOOL_OK;
  return file;
}

bool ReadAt(HANDLE file, uint64_t position, BYTE* buffer, DWORD count, DWORD* got) {
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(position);
  *got = 0;
  // A read that meets the end of the file succeeds with fewer bytes, or 0, in *got, so callers
  // have to test the count as well.
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, buffer, count, got, nullptr);
}

bool MakeBuffer(std::vector<BYTE>& buffer, size_t bytes) {
  try {
    buffer.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

DWORD AnalyzeMpegFile(const char* name, bool search, Analysis* out) {
  *out = Analysis{};
  MpegFileInfo& info = out->info;
  DWORD result = 0;
  const HANDLE file = OpenToolFile(name, false, &result);
  if (file == INVALID_HANDLE_VALUE) return result;
  const FileCloser closer{file};
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return FILE_TOOL_ACCESS_DENIED;
  out->size = uint64_t(size.QuadPart);
  std::vector<BYTE> window;
  if (!MakeBuffer(window, kAnalysisWindow)) return FILE_TOOL_NO_MEMORY;
  DWORD got = 0;
  if (!ReadAt(file, 0, window.data(), kAnalysisWindow, &got)) return FILE_TOOL_READ_FAILED;
  const DWORD firstGot = got;
  // Tested before the passes, since a searching video pass could accept a sequence header carried
  // inside transport packets.
  if (IsTransportStream(window.data(), firstGot)) return FILE_TOOL_NOT_MPEG;
  // The passes below read later windows into the same buffer, so the audio pass needs its own copy
  // of the first.
  std::vector<BYTE> first(window.begin(), window.begin() + firstGot);

  // The system pass.
  DWORD kind = 0;
  size_t startsAt = 0;
  {
    SystemPass pass;
    pass.info = &info;
    uint64_t position = 0;
    for (bool firstWindow = true; position < kAnalysisLimit; firstWindow = false) {
      if (!firstWindow && !ReadAt(file, position, window.data(), kAnalysisWindow, &got)) return FILE_TOOL_READ_FAILED;
      // WalkWindow subtracts the overlap from got; a shorter window at position 0 would make that
      // wrap.
      if (got < kAnalysisOverlap) break;
      uint64_t next = 0;
      const WindowOutcome o =
          WalkWindow(pass, window.data(), got, position, search || !firstWindow, firstWindow, &kind, &next);
      if (o == kWindowStop || o == kWindowDone) break;
      // A window of exactly 4096 bytes gives next equal to position. In an 8192-byte file the
      // second window starts at 4096 and next is 4096 again; adding got makes it 8192, which ends
      // the pass below.
      if (next <= position) next = position + got;  // the last window: no overlap left to step back into
      // At the end of the file, or of the part a pass reads, one stream
      // found is the kind.
      if (next >= out->size || next >= kAnalysisLimit) {
        if (pass.audioFound) kind = KIND_AUDIO | KIND_SYSTEM;
        else if (pass.videoFound) kind = KIND_VIDEO | KIND_SYSTEM;
        break;
      }
      position = next;
    }
    startsAt = pass.firstPackAt;
    // Packs may already have set the version and mux rate, which must not reach an elementary
    // stream's record.
    if (!kind) info = MpegFileInfo{};
  }
  // The video pass: an elementary stream (windows searched only when
  // searching is allowed).
  if (!kind) {
    uint64_t position = 0;
    for (bool firstWindow = true; position < kAnalysisLimit && (firstWindow || search); firstWindow = false) {
      if (!ReadAt(file, position, window.data(), kAnalysisWindow, &got)) return FILE_TOOL_READ_FAILED;
      if (got < kAnalysisOverlap && !firstWindow) break;
      size_t at = 0;
      if (VideoElementaryCheck(window.data(), got, search, &info, &at)) {
        kind = KIND_VIDEO;
        startsAt = firstWindow ? at : got;  // found in a later window: not at byte 0
        break;
      }
      // This test has to come before the step: a first window under 4096 bytes, normally the
      // entire file, would make the subtraction wrap.
      if (position + got >= out->size) break;
      position += got - kAnalysisOverlap;
    }
    if (!kind) info = MpegFileInfo{};
  }
  // The audio pass, over the first window.
  if (!kind) {
    size_t at = 0;
    // Away from byte 0 a chance 0xFF can look like a header, so searching demands the three
    // followers.
    const bool found = search ? StrictAudioSearch(first.data(), first.size(), &info, &at)
                              : SimpleAudioCheck(first.data(), first.size(), false, &info, &at);
    if (found) {
      kind = KIND_AUDIO;
      startsAt = at;
    }
  }
  if (!kind) return FILE_TOOL_NOT_MPEG;
  out->kind = kind;
  out->notAtStart = startsAt != 0;
  info.totalBitRate = TotalBitRate(info, kind);
  return FILE_TOOL_OK;
}

// Both outputs are optional and are cleared first, so a failure leaves zeros in them.
DWORD FileInfoEntry(const char* name, MpegFileInfo* record, bool search, DWORD* notAtStart) {
  if (record) *record = MpegFileInfo{};
  if (notAtStart) *notAtStart = 0;
  Analysis a;
  const DWORD result = AnalyzeMpegFile(name, search, &a);
  if (result) return result;
  MpegFileInfo& i = a.info;
  // A rate of 0 read from the file leaves the duration unknown.
  if (i.totalBitRate == 0) return FILE_TOOL_NOT_MPEG;
  // For 1000000 bytes at 1500000 bits per second this is 5.33 seconds. At 25 frames per second
  // that rounds to 133 frames, seconds is set back to 5.32, and audio at 44100 Hz gets 234612
  // samples, so both counts cover the same time.
  double seconds = double(a.size) * 8 / i.totalBitRate;
  if (i.frameRate1000) {
    const double rate = i.frameRate1000 / 1000.0;
    const double frames = std::trunc(seconds * rate + 0.5);
    // The bounds are applied before the cast, because converting a double outside DWORD's range is
    // undefined.
    i.videoFrames = frames < 1 ? 1 : frames > 4294967295.0 ? 0xFFFFFFFF : DWORD(frames);
    seconds = i.videoFrames / rate;
  }
  if (i.audioSamplingRate) {
    const double samples = std::trunc(seconds * i.audioSamplingRate + 0.5);
    i.audioSamples = samples < 1 ? 1 : samples > 4294967295.0 ? 0xFFFFFFFF : DWORD(samples);
  }
  if (record) *record = i;
  if (notAtStart) *notAtStart = a.notAtStart;
  return search ? FILE_TOOL_OK : FILE_TOOL_INFO_OK;
}

}  // namespace encfront
