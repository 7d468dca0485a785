/*
 * Works out what the host is told about an MPEG file: stream parameters, disc format, frame and
 * sample counts, and average bit rate. DescribeMpegFile is the common path of both exported calls;
 * it asks a small cache first and otherwise runs AnalyzeMpegFileInfo. That takes the front end's
 * figures, then measures the counts from time stamps or time codes, or estimates them from size
 * and rate when measuring fails. The counts are checked against the last readable frame, capped,
 * and written into the record. The tool functions and the cache are process-wide state, and
 * SetFileTools has to supply the tools before a file can be analysed.
 */
#include "hostplugin/src/file_info.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/divided_set.h"
#include "common/part_name.h"
#include "common/start_codes.h"
#include "win32/win32.h"

namespace hox {

namespace {

constexpr uint64_t kTicksPerSecond = 90000;
constexpr uint64_t kStampWrap = uint64_t{1} << 33;
constexpr uint64_t kWrapSuspect = uint64_t{1} << 32;
// The variable-rate value of the sequence header, and the rate read in its
// place when a window is sized.
constexpr DWORD kVariableHeaderRate = 104857200;
constexpr DWORD kVariableWindowRate = 15000000;
constexpr DWORD kWindowSeconds = 2;
constexpr DWORD kRateStep = 400;
// The recorded count is near the estimate when their ratio in percent lies
// within these bounds, or for a count below the small limit when they
// differ by one at most.
constexpr uint64_t kNearLowPercent = 90, kNearHighPercent = 110;
constexpr DWORD kSmallRecordedCount = 10;
// A measured rate is believed when the nominal rate is at least this share
// of it (percent).
constexpr uint64_t kBelievedPercent = 90;
// Frames stepped back looking for the last decodable one.
constexpr int kLastFrameTries = 30;
// Counts are capped just below two hours.
constexpr double kMaxSeconds = 7200;
constexpr uint64_t kSecondsPerDay = 86400;
// Below this video share (percent) a file is of variable rate; AC-3 or PCM
// sub-streams lower the share by the allowance.
constexpr int64_t kVariableSharePercent = 80;
constexpr int64_t kPrivateAudioAllowance = 5;
constexpr DWORD kAverageStep = 2000;
constexpr DWORD kAverageFloor = 4000000;

// Formats the front end tells apart.
constexpr DWORD kVideoCdMuxRate = 1411200, kVideoCdMaxVideoRate = 1152000;
constexpr DWORD kSvcdMuxRate = 2788800, kSvcdMaxVideoRate = 5440000;
constexpr DWORD kDvdMinVideoRate = 2000000, kDvdMaxVideoRate = 8000000;
constexpr DWORD kDiscAudioRate = 224000, kCdSamplingRate = 44100, kDvdSamplingRate = 48000;
constexpr DWORD kNtscRate = 29970, kPalRate = 25000;
constexpr DWORD kNtscLines = 480, kPalLines = 576, kVideoCdNtscLines = 240, kVideoCdPalLines = 288;
constexpr DWORD kAspect4to3 = 2, kVideoCdNtscAspect = 12, kVideoCdPalAspect = 8;
constexpr DWORD kLayer2 = 2, kLayer3 = 3;
constexpr DWORD kPictureFrame = 3;

// Time codes count whole pictures per second: 30 at 29.97 Hz, 24 at 23.976.
uint64_t TimeCodeRate(DWORD frameRate) { return (uint64_t(frameRate) + 999) / 1000; }

struct FileInfoCacheSlot {
  HoxMpegFileInfo info;
  FileKey key;
  char name[kCachedNameChars + 1];
};

// Slots are filled in a ring: next is the slot the following store overwrites, whatever it holds.
// An empty name marks a slot that was never used.
struct FileInfoCache {
  FileInfoCacheSlot slots[kFileInfoCacheSlots] = {};
  int next = 0;
};

FileInfoCache& Cache() {
  static FileInfoCache cache;
  return cache;
}

// The table of reader and search functions installed by SetFileTools. Each pointer is tested for
// null before it is called, so a missing tool makes a measurement fail or be skipped.
FileTools& Tools() {
  static FileTools tools;
  return tools;
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// All four values must be non-zero. Later code divides by the frame rate and the video rate, and
// relies on this test to keep them from being zero.
bool HasVideo(const MpegFileInfo& f) {
  return f.frameRate1000 && f.videoBitRate && f.width && f.height;
}
bool HasAudio(const MpegFileInfo& f) { return f.audioSamplingRate && f.audioBitRate; }

// Relies on the order of the mode codes: a mode numbered above dual channel fails the test, and
// with it the match of any disc format.
bool StereoModes(DWORD mode) { return mode <= HOX_AUDIO_DUAL_CHANNEL; }

// Every field has to match, with line count, frame rate and aspect code agreeing on one television
// system; 240 lines at 25000 match neither.
bool MatchesVideoCdFormat(const MpegFileInfo& f) {
  const bool ntsc = f.height == kVideoCdNtscLines && f.frameRate1000 == kNtscRate && f.aspectRatio == kVideoCdNtscAspect;
  const bool pal = f.height == kVideoCdPalLines && f.frameRate1000 == kPalRate && f.aspectRatio == kVideoCdPalAspect;
  return f.muxRate == kVideoCdMuxRate && f.videoBitRate <= kVideoCdMaxVideoRate && f.width == 352 && (ntsc || pal) &&
         f.audioLayer == kLayer2 && f.audioBitRate == kDiscAudioRate && f.audioSamplingRate == kCdSamplingRate &&
         StereoModes(f.audioMode);
}

bool FullLines(const MpegFileInfo& f) {
  return (f.height == kNtscLines && f.frameRate1000 == kNtscRate) ||
         (f.height == kPalLines && f.frameRate1000 == kPalRate);
}

bool MatchesSuperVideoCdFormat(const MpegFileInfo& f) {
  return f.muxRate == kSvcdMuxRate && f.videoBitRate <= kSvcdMaxVideoRate && f.width == 480 && FullLines(f) &&
         f.aspectRatio == kAspect4to3 && f.audioLayer == kLayer2 && f.audioBitRate == kDiscAudioRate &&
         f.audioSamplingRate == kCdSamplingRate && StereoModes(f.audioMode);
}

bool MatchesDvdFormat(const MpegFileInfo& f) {
  return f.videoBitRate >= kDvdMinVideoRate && f.videoBitRate <= kDvdMaxVideoRate &&
         (f.width == 720 || f.width == 352) && FullLines(f) && f.audioSamplingRate == kDvdSamplingRate &&
         f.audioLayer == kLayer2 && f.aspectRatio == kAspect4to3 && StereoModes(f.audioMode);
}

// What the measurements need of the file.
struct Subject {
  const char* name;         // as the caller gave it
  bool numberedPart;        // the name is a part of a set, measured alone
  // Borrowed from AnalyzeMpegFileInfo, whose local record outlives the measurement.
  const MpegFileInfo* front;
};

// The bytes of two seconds at a rate, at most the whole set.
DWORD WindowBytes(DWORD rate, uint64_t setSize) {
  // The variable-rate value is no real rate and would give an oversized window. Its replacement
  // gives 15000000 / 8 * 2 = 3750000 bytes.
  if (rate == kVariableHeaderRate) rate = kVariableWindowRate;
  const uint64_t bytes = uint64_t(rate) / 8 * kWindowSeconds;
  return DWORD(std::min<uint64_t>(bytes, setSize));
}

// A divided set and a zero-filled window over its first and last bytes;
// everything is released on destruction.
class Windows {
 public:
  // Construction never reports failure itself. A set that does not open, an empty window or a
  // failed allocation leaves the buffer empty or the set null, and ReadFrom then returns false,
  // which sends the caller on to the estimate.
  Windows(const char* name, DWORD rate) {
    DWORD error = 0;
    set_ = orv::OpenDividedSet(name, orv::kNoSizeLimit, &error);
    if (set_ == orv::DividedSetFailed()) {
      set_ = nullptr;
      return;
    }
    const DWORD bytes = WindowBytes(rate, orv::DividedSetSize(set_));
    if (bytes == 0) return;
    try {
      buffer_.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
      buffer_.clear();
    }
  }
  ~Windows() {
    if (set_) orv::CloseDividedSet(set_);
  }
  // A copy would close the same set a second time.
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  bool ReadFirst() { return ReadFrom(0); }
  // The window that ends with the set's last byte.
  bool ReadLast() {
    const uint64_t size = orv::DividedSetSize(set_);
    // The window is placed by the bytes the previous read delivered, so ReadFirst must have
    // succeeded before. A file shorter than the window is read from position 0 again.
    return ReadFrom(size - std::min<uint64_t>(size, got_ ? got_ : buffer_.size()));
  }
  // From a set position on, as far as the window goes.
  bool ReadFrom(uint64_t position) {
    // One buffer serves all reads, so each read replaces the bytes of the one before, and pointers
    // or offsets into the window then refer to the new contents. Only the first got_ bytes belong
    // to the current read.
    if (!set_ || buffer_.empty()) return false;
    orv::DividedSetSeek(set_, int64_t(position), orv::kSetFromStart);
    return orv::DividedSetRead(set_, buffer_.data(), DWORD(buffer_.size()), &got_) != 0 && got_ > 0;
  }
  // Holds only directly after ReadLast, since the next read changes got_.
  uint64_t LastStart() const { return orv::DividedSetSize(set_) - got_; }
  const BYTE* data() const { return buffer_.data(); }
  const BYTE* end() const { return buffer_.data() + got_; }
  DWORD got() const { return got_; }

 private:
  orv::DividedSet* set_ = nullptr;
  std::vector<BYTE> buffer_;
  DWORD got_ = 0;
};

// The first and last time stamps of a stream of a program stream.
struct StampRange {
  uint64_t first = 0, last = 0;
  uint64_t lastAt = 0;  // in the last window
};

// The first window must be searched before ReadLast overwrites it. On success the buffer still
// holds the last window, which CountAudioSamplesByPts needs to follow lastAt.
bool FindStampRange(Windows& w, DWORD streamCode, StampRange* r) {
  const FileTools& t = Tools();
  if (!t.minPtsForward || !t.maxPtsBackward || !w.ReadFirst()) return false;
  DWORD kind = 0;
  ULONGLONG pts = 0, at = 0;
  if (t.minPtsForward(w.data(), w.got(), streamCode, &pts, &at, &kind) != FILE_TOOL_OK) return false;
  r->first = pts;
  if (!w.ReadLast()) return false;
  kind = 0;
  // The backward search is given the address just past the window's last byte, together with the
  // window's length.
  if (t.maxPtsBackward(w.end(), w.got(), streamCode, &pts, &at, &kind) != FILE_TOOL_OK) return false;
  r->last = pts;
  r->lastAt = at;
  return true;
}

// Ticks from the first stamp to the last, across a wrap of the counter;
// false when they make no stretch.
bool StampTicks(uint64_t first, uint64_t last, uint64_t offset, uint64_t* ticks) {
  if (last > first) {
    // The offset cuts off a lead-in before the counted part; one longer than the whole stretch
    // would make the unsigned subtraction wrap round.
    if (last - first < offset) return false;
    *ticks = last - first - offset;
    return true;
  }
  // A smaller last stamp counts as a wrap only if the first lies in the upper half of the 33-bit
  // range. For example, first 8589900000 and last 55408 give 55408 + 8589934592 - 8589900000 =
  // 90000 ticks, one second. From a low first stamp, going backwards means the stamps are
  // unusable.
  if (first > kWrapSuspect && last + kStampWrap - first >= offset) {
    *ticks = last + kStampWrap - first - offset;
    return true;
  }
  return false;
}

bool CountFramesByPts(const Subject& s, uint64_t* count) {
  const MpegFileInfo& f = *s.front;
  Windows w(s.name, f.muxRate ? f.muxRate : f.videoBitRate);
  StampRange r;
  if (!FindStampRange(w, STREAM_CODE_VIDEO, &r)) return false;
  uint64_t offset = 0;
  ULONGLONG headerAt = 0, packAt = 0, headerPts = 0;
  // In a part measured alone, the stretch from the first stamp to the stamp found with the
  // sequence header is left out of the count. If the tool is missing or fails, the offset stays 0
  // and the whole stretch counts.
  if (s.numberedPart && Tools().sequenceHeader &&
      Tools().sequenceHeader(s.name, &headerAt, &packAt, &headerPts) == FILE_TOOL_OK && headerPts > r.first)
    offset = headerPts - r.first;
  *count = FramesBetweenStamps(r.first, r.last, offset, f.frameRate1000);
  return *count != 0;
}

// The stamps reach only to the start of the last stamped audio packet, so the data from there on
// is added by its size. At 224000 bit/s and 44100 Hz, a tail of 2016 bytes lasts 0.072 s and adds
// 3175 samples.
bool CountAudioSamplesByPts(const Subject& s, uint64_t* count) {
  const MpegFileInfo& f = *s.front;
  Windows w(s.name, f.muxRate);
  StampRange r;
  uint64_t ticks = 0;
  if (!FindStampRange(w, STREAM_CODE_AUDIO, &r) || !StampTicks(r.first, r.last, 0, &ticks)) return false;
  DWORD tail = 0, kind = 0;
  ULONGLONG at = 0;
  // lastAt is an offset into the last window, so no read may come between FindStampRange and this
  // line.
  const BYTE* packet = w.data() + r.lastAt;
  if (!Tools().lastPackDataSize ||
      Tools().lastPackDataSize(packet, DWORD(w.end() - packet), STREAM_CODE_AUDIO, &at, &tail, &kind) != FILE_TOOL_OK)
    tail = 0;
  const uint64_t samples = ticks * f.audioSamplingRate / kTicksPerSecond;
  const uint64_t tailSamples =
      f.audioBitRate ? uint64_t(double(tail) * 8 / f.audioBitRate * f.audioSamplingRate) : 0;
  *count = samples + tailSamples;
  return true;
}

// Counts from the first group's time code to the last group's, for a video stream that has no time
// stamps of a program stream around it.
bool CountFramesByTimeCode(const Subject& s, uint64_t* count) {
  const MpegFileInfo& f = *s.front;
  const FileTools& t = Tools();
  if (!t.gopTimeCodeForward || !t.gopTimeCodeBackward) return false;
  Windows w(s.name, f.videoBitRate);
  DWORD code = 0;
  ULONGLONG at = 0;
  if (!w.ReadFirst() || t.gopTimeCodeForward(w.data(), w.got(), &code, &at, SEARCH_FIRST) != FILE_TOOL_OK)
    return false;
  const uint64_t first = TimeCodeFrame(code, f.frameRate1000);
  if (!w.ReadLast() || t.gopTimeCodeBackward(w.end(), w.got(), &code, &at) != FILE_TOOL_OK) return false;
  uint64_t last = TimeCodeFrame(code, f.frameRate1000);
  // The window is moved to begin at the last group header, so that the start codes counted next
  // belong to that group alone. LastStart is evaluated before this read changes got_.
  if (!w.ReadFrom(w.LastStart() + at)) return false;
  const uint32_t pictures = orv::CountPictureStartCodes(w.data(), w.got());
  // The time code names the group's first picture, so the others are added. At 30 pictures per
  // second, a last code of 10 s is picture 300; with 15 pictures in the group the last is 314, and
  // from 0 that makes 315 pictures.
  if (pictures > 0) last += pictures - 1;
  // A last picture not after the first is taken as a time code that passed midnight, and a day's
  // pictures are added. The day comes first in the sum, so the unsigned subtraction does not go
  // below zero.
  if (last > first)
    *count = last - first + 1;
  else
    *count = kSecondsPerDay * TimeCodeRate(f.frameRate1000) + last - first + 1;
  return true;
}

// Steps back from the end while frames cannot be read.
void FixLastDecodableFrame(const char* name, DWORD* frameCount) {
  const FileTools& t = Tools();
  if (!t.readVideoBegin || !t.readVideo || !t.readVideoEnd) return;
  BITMAPINFOHEADER header = {};
  HoxMpegReader* reader = t.readVideoBegin(name, &header, 0);
  if (!reader) return;
  // Frame numbers given to the reader start at 0, so the count itself is one past the last frame.
  // With a count of 300, if 300 and 299 give nothing and 298 can be read, the count becomes 299.
  // If the first read does not return 0, or no frame within the tries can be read, the count
  // stays.
  int64_t n = *frameCount;
  void* picture = nullptr;
  if (t.readVideo(reader, int32_t(std::min<int64_t>(n, INT32_MAX)), &picture, 0) == 0) {
    // Bounded by the count as well, so a short file is never asked for a negative frame.
    const int tries = int(std::min<int64_t>(n, kLastFrameTries));
    for (int i = 0; i < tries; ++i) {
      --n;
      if (t.readVideo(reader, int32_t(std::min<int64_t>(n, INT32_MAX)), &picture, 0) > 0) {
        *frameCount = DWORD(n + 1);
        break;
      }
    }
  }
  t.readVideoEnd(reader);
}

// Converting a double outside the range of DWORD is undefined, so the value is limited first. The
// lower limit keeps an existing stream from being reported with no frames or samples.
DWORD ClampCount(double value) {
  if (value < 1) return 1;
  if (value > 4294967295.0) return 0xFFFFFFFF;
  return DWORD(value);
}

// Whether a measured count is believed: the file's bits over its measured
// duration make a rate the nominal one stays near.
bool BelieveMeasure(const MpegFileInfo& f, uint64_t count, uint64_t size, DWORD nominal, DWORD* rate) {
  // Both callers have checked HasVideo, so the frame rate is not zero here.
  const double seconds = double(count) / (f.frameRate1000 / 1000.0);
  if (seconds <= 0) return false;
  const double measured = std::trunc(double(size) * 8 / seconds);
  if (measured < 1 || measured > 4294967295.0) return false;
  *rate = DWORD(measured) / kRateStep * kRateStep;
  // The comparison matters only when the recorded rate equals a fixed header rate; otherwise the
  // measure is believed as it is. A nominal 4000000 against a measured 5000000 gives 80 percent
  // and is refused, because a count that is too low makes the rate too high. A measured rate below
  // the nominal one passes.
  return f.videoBitRate == kVariableHeaderRate || f.userDataBitRate != f.videoBitRate ||
         uint64_t(nominal) * 100 / uint64_t(measured) >= kBelievedPercent;
}

// The frame and sample counts, and the measured total rate when there is
// one.
struct Counts {
  DWORD frames = 0, samples = 0, totalRate = 0;
};

// AnalyzeMpegFileInfo moves through these in order: kMeasure leads to kFix or kEstimate, and
// kEstimate to kFix. kDone keeps the counts already chosen and skips even the check of the last
// frame.
enum class Step { kMeasure, kEstimate, kFix, kDone };

// Measures the file (a set named by its first file over all its parts).
Step Measure(const Subject& s, uint64_t size, Counts* c) {
  const MpegFileInfo& f = *s.front;
  const bool video = HasVideo(f), audio = HasAudio(f);
  uint64_t count = 0;
  // A program stream with video is measured by its video stamps alone; the sample count is later
  // derived from the frames in FinishCounts. The total rate is stored only when the measure is
  // believed.
  if (f.muxRate > 0 && video) {
    DWORD rate = 0;
    if (!CountFramesByPts(s, &count) || !BelieveMeasure(f, count, size, f.muxRate, &rate)) return Step::kEstimate;
    c->frames = DWORD(std::min<uint64_t>(count, 0xFFFFFFFF));
    c->totalRate = rate;
    return Step::kFix;
  }
  if (f.muxRate > 0) {
    if (!CountAudioSamplesByPts(s, &count)) return Step::kEstimate;
    c->samples = DWORD(std::min<uint64_t>(count, 0xFFFFFFFF));
    return Step::kFix;
  }
  // Reached only without a mux rate, so this is a bare video stream and its group time codes are
  // the only clock used.
  if (video && !audio) {
    DWORD rate = 0;
    if (!CountFramesByTimeCode(s, &count) || !BelieveMeasure(f, count, size, f.videoBitRate, &rate))
      return Step::kEstimate;
    c->frames = DWORD(std::min<uint64_t>(count, 0xFFFFFFFF));
    c->totalRate = rate;
    return Step::kFix;
  }
  return Step::kEstimate;
}

void Estimate(const MpegFileInfo& f, uint64_t size, Counts* c) {
  // Without the front end's rate its own counts stay.
  if (f.totalBitRate == 0) return;
  // For example, 50000000 bytes at 4000000 bit/s last 100 s, which at 29970 makes 2997 frames.
  const double seconds = double(size) * 8 / double(f.totalBitRate);
  if (HasVideo(f)) c->frames = ClampCount(std::trunc(seconds * f.frameRate1000 / 1000 + 0.5));
  if (HasAudio(f)) c->samples = ClampCount(std::trunc(seconds * f.audioSamplingRate + 0.5));
}

// Audio as long as the video, and both below two hours.
void FinishCounts(const MpegFileInfo& f, Counts* c) {
  const bool video = HasVideo(f), audio = HasAudio(f);
  // With both streams present, any sample count found earlier is replaced by one computed from the
  // final frame count.
  if (video && audio) {
    const double seconds = double(c->frames) / (f.frameRate1000 / 1000.0);
    c->samples = ClampCount(std::trunc(seconds * f.audioSamplingRate + 0.5));
  }
  // At 29970 the cap is 7200 * 29970 / 1000 - 1 = 215783 frames. Division by the rates is
  // protected by the video and audio tests.
  if (video && double(c->frames) / (f.frameRate1000 / 1000.0) >= kMaxSeconds)
    c->frames = DWORD(uint64_t(kMaxSeconds) * f.frameRate1000 / 1000 - 1);
  if (audio && double(c->samples) / f.audioSamplingRate >= kMaxSeconds)
    c->samples = DWORD(uint64_t(kMaxSeconds) * f.audioSamplingRate - 1);
}

void FillRecord(const MpegFileInfo& f, const Counts& c, uint64_t size, DWORD notAtStart, HoxMpegFileInfo* out) {
  const bool video = HasVideo(f), audio = HasAudio(f);
  HoxMpegFileInfo& r = *out;
  // Clearing the record first leaves zeros in the fields of a stream the file does not have.
  r = HoxMpegFileInfo{};
  if (video) {
    r.dwFrameRate = f.frameRate1000;
    r.dwWidth = f.width;
    r.dwHeight = f.height;
    r.dwVideoBitRate = f.videoBitRate;
    r.dwFrameCount = c.frames;
    // A measured rate takes precedence; zero in totalRate means that none was measured.
    r.dwTotalBitRate = c.totalRate ? c.totalRate : f.totalBitRate;
  }
  if (audio) {
    r.dwSamplingRate = f.audioSamplingRate;
    r.dwChannels = f.channels == 1 ? 1 : 2;
    r.dwAudioLayer = f.audioLayer;
    r.dwAudioMode = f.audioMode;
    r.dwAudioBitRate = f.audioBitRate;
    r.dwSampleCount = c.samples;
  }
  r.dwFormatCode = FormatCodeOf(f);
  r.dwMpegType = f.mpegVersion;
  r.dwAspectRatio = f.aspectRatio;
  r.dwProgressive = f.mpegVersion == HOX_MPEG2 ? f.progressiveSequence : 0;
  r.dwPictureStructure = f.pictureStructure;
  r.dwTopFieldFirst = f.topFieldFirst;
  r.dwRecordedFrames = f.userDataFrameCount;
  r.dwClosedGop = f.closedGop;
  r.dwBrokenLink = f.brokenLink;
  r.bNoRecordedFrames = f.userDataFrameCount == 0 ? 1 : 0;
  r.dwMuxRate = f.muxRate;
  r.dwRecordedBitRate = f.userDataBitRate;
  r.bAc3Audio = f.ac3Audio ? 1 : 0;
  r.bLpcmAudio = f.linearPcmAudio ? 1 : 0;
  r.bLateFirstHeader = notAtStart ? 1 : 0;
  r.dwSizeLow = DWORD(size);
  r.dwSizeHigh = DWORD(size >> 32);
  // Must come last, as it reads the rates and audio flags set above.
  SetAverageBitRate(&r);
}

}  // namespace

void SetFileTools(const FileTools& tools) { Tools() = tools; }

// The key is the size and the creation time. If the file cannot be opened for shared reading, for
// instance while another program holds it open for writing, this returns false and the caller
// works without the cache.
bool GetFileSizeAndTime(const char* name, FileKey* key) {
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size = {};
  const bool ok = GetFileSizeEx(file, &size) && GetFileTime(file, &key->created, nullptr, nullptr);
  CloseHandle(file);
  if (ok) key->size = uint64_t(size.QuadPart);
  return ok;
}

// Name, size and creation time must all agree. The name is compared byte by byte, so another
// spelling of the same path is a miss.
bool FindCachedFileInfo(const char* name, const FileKey& key, HoxMpegFileInfo* info) {
  for (const FileInfoCacheSlot& slot : Cache().slots) {
    if (!slot.name[0] || std::strcmp(slot.name, name) != 0) continue;
    if (slot.key.size != key.size || !SameTime(slot.key.created, key.created)) continue;
    *info = slot.info;
    return true;
  }
  return false;
}

// Names that are too long are simply not cached. No older entry of the same name is looked for; it
// stays until the ring reaches it, and is passed over as long as its key differs.
void StoreCachedFileInfo(const char* name, const FileKey& key, const HoxMpegFileInfo& info) {
  const size_t length = std::strlen(name);
  if (length == 0 || length >= kCachedNameChars) return;
  FileInfoCache& cache = Cache();
  FileInfoCacheSlot& slot = cache.slots[cache.next];
  slot.info = info;
  slot.key = key;
  std::memcpy(slot.name, name, length + 1);
  cache.next = (cache.next + 1) % kFileInfoCacheSlots;
}

bool TrustRecordedFrameCount(const MpegFileInfo& f) {
  const DWORD recorded = f.userDataFrameCount;
  if (recorded == 0) return false;
  // The recorded count is compared with the front end's estimate only if a recorded rate exists
  // and equals the header's rate.
  if (f.userDataBitRate == 0 || f.userDataBitRate != f.videoBitRate) return true;
  const int64_t difference = int64_t(f.videoFrames) - int64_t(recorded);
  // With few frames, one picture more or less already breaks the percentage bounds: 4 estimated
  // against 5 recorded is 80 percent, yet is accepted here.
  if (recorded < kSmallRecordedCount && difference >= -1 && difference <= 1) return true;
  const uint64_t percent = uint64_t(f.videoFrames) * 100 / recorded;
  return percent >= kNearLowPercent && percent <= kNearHighPercent;
}

// Compares the rate left for video with the header's video rate. In a multiplexed file with total
// 4000000, audio 224000 and video 6000000 the share is 62 percent, so the file is variable.
// Without a recorded rate the average is half of 6000000, raised to the floor of 4000000.
void SetAverageBitRate(HoxMpegFileInfo* r) {
  r->dwAverageBitRate = r->dwVideoBitRate;
  r->bVariableBitRate = 0;
  if (r->dwTotalBitRate == 0 || r->dwVideoBitRate == 0) return;
  int64_t share;
  if (r->dwMuxRate > 0) {
    share = (int64_t(r->dwTotalBitRate) - int64_t(r->dwAudioBitRate)) * 100 / int64_t(r->dwVideoBitRate);
    if (r->bAc3Audio || r->bLpcmAudio) share -= kPrivateAudioAllowance;
  } else {
    share = int64_t(r->dwTotalBitRate) * 100 / int64_t(r->dwVideoBitRate);
  }
  if (share >= kVariableSharePercent) return;
  r->bVariableBitRate = 1;
  if (r->dwRecordedBitRate != 0) {
    r->dwAverageBitRate = r->dwRecordedBitRate;
    return;
  }
  // Half the header rate is rounded up to a multiple of 2000. The floor applies only when the
  // header rate lies above it, so the average is not raised past the header rate.
  DWORD half = (r->dwVideoBitRate / 2 + kAverageStep - 1) / kAverageStep * kAverageStep;
  if (half < kAverageFloor && r->dwVideoBitRate > kAverageFloor) half = kAverageFloor;
  r->dwAverageBitRate = half;
}

// Any version other than HOX_MPEG2 takes the MPEG-1 branch. The two MPEG-2 disc formats cannot
// both match, since they require different sampling rates.
DWORD FormatCodeOf(const MpegFileInfo& f) {
  if (f.mpegVersion == HOX_MPEG2) {
    if (MatchesSuperVideoCdFormat(f)) return f.height == kNtscLines ? HOX_FORMAT_SVCD_NTSC : HOX_FORMAT_SVCD_PAL;
    if (MatchesDvdFormat(f)) return f.height == kNtscLines ? HOX_FORMAT_DVD_NTSC : HOX_FORMAT_DVD_PAL;
    return HOX_FORMAT_MPEG2;
  }
  if (MatchesVideoCdFormat(f))
    return f.height == kVideoCdNtscLines ? HOX_FORMAT_VIDEO_CD_NTSC : HOX_FORMAT_VIDEO_CD_PAL;
  return HOX_FORMAT_MPEG1;
}

// Unpacks the time code of a group header: pictures in bits 0 to 5, seconds from 6, minutes from
// 13, hours from 19. Bit 12 is a marker and is skipped. 00:01:00:10 at 29970 gives 60 * 30 + 10 =
// 1810.
uint64_t TimeCodeFrame(DWORD timeCode, DWORD frameRate) {
  const uint64_t pictures = timeCode & 0x3F;
  const uint64_t seconds = (timeCode >> 6) & 0x3F;
  const uint64_t minutes = (timeCode >> 13) & 0x3F;
  const uint64_t hours = (timeCode >> 19) & 0x1F;
  return ((hours * 60 + minutes) * 60 + seconds) * TimeCodeRate(frameRate) + pictures;
}

// Returns 0 when the stamps make no stretch, which callers treat as a failed measurement.
uint64_t FramesBetweenStamps(uint64_t first, uint64_t last, uint64_t offset, DWORD frameRate) {
  uint64_t ticks = 0;
  if (!StampTicks(first, last, offset, &ticks)) return 0;
  // Rounded: a frame lasts 3003 ticks at 29.97 Hz, a hair more than 29970
  // frames per 1000 s make.
  const uint64_t unit = 1000 * kTicksPerSecond;
  // One is added because the stamps mark the starts of the first and last frames. Ten frames at
  // 29970 span 27027 ticks, which comes to 8.99999 intervals; truncation would give 8, rounding
  // gives 9, and the result is 10.
  return (ticks * frameRate + unit / 2) / unit + 1;
}

bool AnalyzeMpegFileInfo(const char* name, HoxMpegFileInfo* out) {
  *out = HoxMpegFileInfo{};
  const FileTools& t = Tools();
  MpegFileInfo f = {};
  DWORD notAtStart = 0;
  // The output is already cleared at this point, so a failed analysis leaves an all-zero record.
  if (!t.getInfoEx || t.getInfoEx(name, &f, &notAtStart) != FILE_TOOL_OK) return false;
  const bool video = HasVideo(f), audio = HasAudio(f);
  if (f.audioLayer == kLayer3 || (!video && !audio)) return false;

  // The parts of a divided set: a numbered part stands alone.
  std::string base, extension;
  long part = 0;
  orv::SplitPartName(name, &base, &extension, nullptr, &part);
  const bool numberedPart = part >= 1;
  uint64_t first = 0;
  orv::FileSize64(numberedPart ? orv::FormatPartName(base, extension, part).c_str() : name, &first);
  uint64_t total = first;
  if (!numberedPart) {
    // Adds up the numbered parts until the first one whose size cannot be read, so parts behind a
    // gap do not count.
    for (long n = 1;; ++n) {
      uint64_t size = 0;
      if (!orv::FileSize64(orv::FormatPartName(base, extension, n).c_str(), &size)) break;
      total += size;
    }
  }

  Counts c;
  c.frames = f.videoFrames;
  c.samples = f.audioSamples;
  Step step = Step::kMeasure;
  // True for a single file and for a numbered part. Here the recorded count may be used directly,
  // and a bare audio stream keeps the front end's sample count. A set with further parts is
  // measured, as its total covers more than the first file.
  if (total == first) {
    if (!video)
      step = f.muxRate == 0 ? Step::kDone : Step::kMeasure;
    else if (f.userDataFrameCount != 0 && TrustRecordedFrameCount(f)) {
      c.frames = f.userDataFrameCount;
      step = Step::kDone;
    }
  }
  const Subject s{name, numberedPart, &f};
  if (step == Step::kMeasure) step = Measure(s, total, &c);
  if (step == Step::kEstimate) {
    Estimate(f, total, &c);
    step = Step::kFix;
  }
  if (step == Step::kFix && video) FixLastDecodableFrame(name, &c.frames);
  FinishCounts(f, &c);
  FillRecord(f, c, total, notAtStart, out);
  return true;
}

bool DescribeMpegFile(const char* fileName, HoxMpegFileInfo* info) {
  if (!fileName || !*fileName || !info) return false;
  FileKey key;
  // A file whose key cannot be read is still analysed, but the result is neither looked up nor
  // stored.
  const bool keyed = GetFileSizeAndTime(fileName, &key);
  if (keyed && FindCachedFileInfo(fileName, key, info)) return true;
  if (!AnalyzeMpegFileInfo(fileName, info)) return false;
  // Only successful results are kept, so a file that failed is analysed again at the next request.
  if (keyed) StoreCachedFileInfo(fileName, key, *info);
  return true;
}

void ShortFileInfo(const HoxMpegFileInfo& r, HoxFileInfo* out) {
  out->dwFrameRate = r.dwFrameRate;
  out->dwWidth = r.dwWidth;
  out->dwHeight = r.dwHeight;
  out->dwVideoBitRate = r.dwVideoBitRate;
  out->dwSamplingRate = r.dwSamplingRate;
  out->dwChannels = r.dwChannels;
  out->dwAudioLayer = r.dwAudioLayer;
  out->dwAudioMode = r.dwAudioMode;
  // The short record holds the audio rate in thousands of bits per second: 224000 becomes 224.
  out->dwAudioBitRate = r.dwAudioBitRate / 1000;
  out->dwFrameCount = r.dwFrameCount;
  out->dwSampleCount = r.dwSampleCount;
  out->dwFormatCode = r.dwFormatCode;
  DWORD flags = r.bVariableBitRate ? HOX_FILE_VARIABLE_RATE : 0;
  // Field order is reported only for MPEG-2 frame pictures of a sequence not marked progressive;
  // otherwise neither flag is set.
  if (r.dwMpegType == HOX_MPEG2 && !r.dwProgressive && r.dwPictureStructure == kPictureFrame)
    flags |= r.dwTopFieldFirst == 1 ? HOX_FILE_TOP_FIRST : HOX_FILE_BOTTOM_FIRST;
  out->dwFlags = flags;
}

}  // namespace hox

using namespace hox;

// A null name or record is refused inside DescribeMpegFile and gives 0.
ORV_API DWORD HOXAPI HOXDRIVER_GetMPEGFileInfoEx(const char* fileName, HoxMpegFileInfo* out) {
  return DescribeMpegFile(fileName, out) ? 1 : 0;
}

// The caller's record is written only on success, since the full description goes into a local
// record first.
ORV_API DWORD HOXAPI HOXDRIVER_GetFileInfo(const char* fileName, HoxFileInfo* out) {
  if (!out) return 0;
  HoxMpegFileInfo info;
  if (!DescribeMpegFile(fileName, &info)) return 0;
  ShortFileInfo(info, out);
  return 1;
}
