#include "hostplugin/keepcut/scan.h"

#include <cstring>

#include "common/mpeg_audio_header.h"

namespace hox {
namespace {

// What follows each start code in the video scan: the start code, and for
// a picture its temporal reference and coding type.
constexpr DWORD kStartCodeBytes = 4;
constexpr DWORD kPictureStep = 6;
// The audio sync: first byte 0xFF, the top four bits of the second set.
constexpr DWORD kSyncMask = 0xF0FF;
// The header bits a reference keeps, and those two headers of one stream
// share (mode and mode extension may differ).
constexpr DWORD kKeptHeaderBits = 0xF3FCFFFF;
constexpr DWORD kSameStreamBits = 0x03FCFFFF;
// The fifth deviating header while in sync ends the scan.
constexpr DWORD kMostDeviatingHeaders = 5;
// In sync, the next header is looked for from frame size - 2 bytes on, and
// sync is lost three frames after the last header.
constexpr uint64_t kHeaderSlack = 3;
constexpr uint64_t kFramesBeforeSyncLoss = 3;
constexpr DWORD kSamplingRates[4] = {44100, 48000, 32000, 44100};

// The bytes carried from the last call followed by the data, as one run.
class Run {
 public:
  Run(const BYTE* carry, DWORD carried, const BYTE* data, int32_t length)
      : carry_(carry), carried_(carried), data_(data), length_(length > 0 ? DWORD(length) : 0) {}
  DWORD size() const { return carried_ + length_; }
  DWORD carried() const { return carried_; }
  BYTE at(DWORD i) const { return i < carried_ ? carry_[i] : data_[i - carried_]; }
  DWORD WordAt(DWORD i) const {
    if (i >= carried_) return hox::WordAt(data_ + (i - carried_));
    return DWORD(at(i)) | DWORD(at(i + 1)) << 8 | DWORD(at(i + 2)) << 16 | DWORD(at(i + 3)) << 24;
  }
  // Copies `count` bytes from `from` out.
  void Copy(DWORD from, DWORD count, BYTE* out) const {
    for (DWORD i = 0; i < count; ++i) out[i] = at(from + i);
  }
  const BYTE* data() const { return data_; }
  // Keeps the bytes from `from` (at most the carry's size) for the next call.
  void KeepRest(DWORD from, BYTE* carry, DWORD* carried) const {
    BYTE rest[kScanCarryBytes];
    const DWORD n = from < size() ? size() - from : 0;
    Copy(from, n, rest);
    std::memcpy(carry, rest, n);
    *carried = n;
  }

 private:
  const BYTE* carry_;
  DWORD carried_;
  const BYTE* data_;
  DWORD length_;
};

bool IsPrefixAt(const Run& r, DWORD i) { return r.at(i) == 0 && r.at(i + 1) == 0 && r.at(i + 2) == 1; }

// The first position from `from` where a start code prefix may begin, with
// more than four bytes of the run from it; size() - 4 or more when none.
// Positions skipped cannot begin a prefix.
DWORD NextCandidate(const Run& r, DWORD from) {
  const DWORD n = r.size();
  DWORD i = from;
  while (i < r.carried() && i + kStartCodeBytes < n) {
    if (IsPrefixAt(r, i)) return i;
    ++i;
  }
  const BYTE* d = r.data() - r.carried();  // run index i is d[i] from here on
  while (i + kStartCodeBytes < n) {
    const BYTE b = d[i + 2];
    if (b > 1) {
      i += 3;
    } else if (b == 1) {
      if (d[i] == 0 && d[i + 1] == 0) return i;
      i += 3;
    } else {
      ++i;
    }
  }
  return i;
}

// Looks for the end of a sequence header at `at`: the first GOP header or
// user data start code after it lying wholly within the run.
bool FindHeaderEnd(const Run& r, DWORD at, DWORD* end) {
  for (DWORD i = at + kStartCodeBytes; i + kStartCodeBytes <= r.size(); ++i) {
    if (!IsPrefixAt(r, i)) continue;
    const BYTE code = r.at(i + 3);
    if (code == BYTE(WORD_GOP_HEADER >> 24) || code == BYTE(WORD_USER_DATA >> 24)) {
      *end = i;
      return true;
    }
  }
  return false;
}

void KeepFirstHeader(VideoScanState& s, const Run& r, DWORD at) {
  DWORD end = 0;
  if (s.headerKept || !FindHeaderEnd(r, at, &end)) return;
  s.headerKept = 1;
  const DWORD n = end - at;
  if (n > kKeptHeaderBytes) return;
  r.Copy(at, n, s.keptHeader);
  s.keptLength = n;
}

void ReadFieldsAt(const Run& r, DWORD at, SequenceHeaderFields* out) {
  BYTE header[kSequenceFieldBytes];
  const DWORD n = r.size() - at < kSequenceFieldBytes ? r.size() - at : kSequenceFieldBytes;
  r.Copy(at, n, header);
  ReadSequenceHeaderFields(header, n, out);
}

}  // namespace

VideoScanner& ProcessVideoScanner() {
  static VideoScanner scanner{};
  return scanner;
}

AudioScanner& ProcessAudioScanner() {
  static AudioScanner scanner{};
  return scanner;
}

DWORD ReadSequenceHeaderFields(const BYTE* b, DWORD length, SequenceHeaderFields* out) {
  if (!b || length < kSequenceFieldBytes) return 0;
  // The fixed fields are all there; loaded matrices may run on past the bytes.
  orv::mpeg::SequenceHeader h;
  if (orv::mpeg::ReadSequenceHeader(b, length, &h) == orv::mpeg::kHeaderBroken) return 0;
  out->horizontalSize = h.width;
  out->verticalSize = h.height;
  out->frameRateCode = h.frameRateCode;
  out->aspectRatio = h.aspectRatio;
  out->bitRateValue = h.bitRateValue;
  out->vbvBufferSizeValue = h.vbvBufferSize;
  out->constrainedParameters = h.constrained;
  return 1;
}

DWORD ScanVideoStartCodes(VideoScanner& scanner, const BYTE* data, int32_t length, DWORD mode) {
  VideoScanTable& t = scanner.table;
  VideoScanState& s = scanner.state;
  t = VideoScanTable{};
  if (mode == SCAN_RESET) {
    s.enabled = 1;
    s.carried = 0;
    s.lastAccessCode = 0;
    s.headerKept = 0;
    s.keptLength = 0;
    return 0;
  }
  if (mode == SCAN_DISABLE) {
    s.enabled = 0;
    s.carried = 0;
    s.lastAccessCode = 0;
    return 0;
  }
  if (!s.enabled) return 0;

  const Run r(s.carry, s.carried, data, data ? length : 0);
  const DWORD n = r.size();
  DWORD p = 0;
  while (p < n && n - p > kStartCodeBytes) {
    p = NextCandidate(r, p);
    if (n - p <= kStartCodeBytes) break;
    const DWORD word = r.WordAt(p);
    const bool carried = p < r.carried();
    switch (word) {
      case WORD_SEQUENCE_HEADER:
        if (carried) t.straddle = 1;
        KeepFirstHeader(s, r, p);
        ReadFieldsAt(r, p, &t.sequence);
        s.lastAccessCode = word;
        ++t.sequenceHeaders;
        p += kStartCodeBytes;
        break;
      case WORD_GOP_HEADER:
        if (carried && s.lastAccessCode == WORD_SEQUENCE_HEADER) t.straddle = 1;
        s.lastAccessCode = word;
        ++t.gopHeaders;
        p += kStartCodeBytes;
        break;
      case WORD_PICTURE_START:
        if (carried) t.straddle = 1;
        s.lastAccessCode = word;
        ++t.pictures;
        p += kPictureStep;
        break;
      default:
        ++p;
        break;
    }
  }
  r.KeepRest(p, s.carry, &s.carried);
  return 0;
}

DWORD ScanVideoStartCodes(const BYTE* data, int32_t length, DWORD mode) {
  return ScanVideoStartCodes(ProcessVideoScanner(), data, length, mode);
}

DWORD ParseAudioHeader(DWORD word, AudioHeaderFields* out) {
  if ((word & kSyncMask) != kSyncMask) return 0;
  const DWORD b1 = (word >> 8) & 0xFF, b2 = (word >> 16) & 0xFF, b3 = word >> 24;
  out->maskedWord = word & kKeptHeaderBits;
  out->layerCode = (b1 & 0x06) >> 1;
  out->samplingIndex = (b2 & 0x0C) >> 2;
  out->bitRateIndex = (b2 & 0xF0) >> 4;
  out->mode = (b3 & 0xC0) >> 6;
  out->modeExtension = (b3 & 0x30) >> 4;
  return 1;
}

DWORD IsSameAudioHeader(const AudioSyncState& sync, DWORD word) {
  if ((word & kSyncMask) != kSyncMask) return 0;
  if (sync.reference.layerCode == 0) return 1;
  return (word & kSameStreamBits) == (sync.reference.maskedWord & kSameStreamBits) ? 1 : 0;
}

DWORD IsSameAudioHeader(DWORD word) { return IsSameAudioHeader(ProcessAudioScanner().sync, word); }

DWORD CalcAudioFrameSize(const AudioHeaderFields& f) {
  if (f.layerCode == 0 || f.layerCode > orv::kLayerBitsI) return 0;
  const DWORD samples = f.layerCode == orv::kLayerBitsI ? 384 : 1152;
  const DWORD kbps = orv::MpegAudioBitRateKbps(f.layerCode, f.bitRateIndex & 0x0F);
  const DWORD rate = kSamplingRates[f.samplingIndex & 3];
  return (samples * kbps * 1000 / rate + 7) / 8;
}

DWORD ScanAudioFrames(AudioScanner& scanner, const BYTE* data, int32_t length, DWORD mode) {
  AudioScanTable& t = scanner.table;
  AudioSyncState& s = scanner.sync;
  t = AudioScanTable{};
  if (mode == SCAN_RESET || mode == SCAN_DISABLE) {
    s.enabled = mode == SCAN_RESET ? 1 : 0;
    s.carried = 0;
    s.inSync = 0;
    s.distance = 0;
    s.deviating = 0;
    s.frameSize = 0;
    if (mode == SCAN_RESET) {
      s.reference = AudioHeaderFields{};
      s.referenceTaken = 0;
    }
    return 0;
  }
  if (!s.enabled) return 0;

  const Run r(s.carry, s.carried, data, data ? length : 0);
  const DWORD n = r.size();
  DWORD p = 0;
  while (n - p > kStartCodeBytes) {
    // In sync, the positions before the next header's earliest place are
    // passed over whole; out of sync, up to the next possible first byte.
    if (s.inSync && s.distance + kHeaderSlack <= s.frameSize) {
      const uint64_t skip = s.frameSize - kHeaderSlack + 1 - s.distance;
      const DWORD room = n - kStartCodeBytes - p;
      const DWORD step = skip < room ? DWORD(skip) : room;
      p += step;
      s.distance += step;
      continue;
    }
    if (!s.inSync && p >= r.carried()) {
      const BYTE* from = r.data() + (p - r.carried());
      const void* hit = std::memchr(from, 0xFF, n - kStartCodeBytes - p);
      const DWORD step = hit ? DWORD(static_cast<const BYTE*>(hit) - from) : n - kStartCodeBytes - p;
      p += step;
      s.distance += step;
      if (n - p <= kStartCodeBytes) break;
    }
    const DWORD word = r.WordAt(p);
    bool header = false;
    if (IsSameAudioHeader(s, word)) {
      header = true;
    } else {
      AudioHeaderFields f;
      if (ParseAudioHeader(word, &f) && f.layerCode == s.reference.layerCode) {
        if (s.inSync && ++s.deviating >= kMostDeviatingHeaders) {
          s.carried = 0;
          return SCAN_DEVIATING_HEADERS;
        }
        header = true;
      }
    }
    if (header && !s.referenceTaken) {
      AudioHeaderFields f;
      ParseAudioHeader(word, &f);
      const DWORD size = CalcAudioFrameSize(f);
      if (size == 0) {
        header = false;
      } else {
        s.reference = f;
        s.frameSize = size;
        s.referenceTaken = 1;
      }
    }
    if (header) {
      s.inSync = 1;
      s.distance = 0;
      t.headerWord = word;
      if (t.frameCount++ == 0 && p < r.carried()) t.carriedFlag = 1;
      ParseAudioHeader(word, &t.last);
      p += kStartCodeBytes;
      s.distance += kStartCodeBytes;
    } else {
      ++p;
      ++s.distance;
      if (s.inSync && s.distance > kFramesBeforeSyncLoss * s.frameSize) {
        s.carried = 0;
        return SCAN_SYNC_LOST;
      }
    }
  }
  r.KeepRest(p, s.carry, &s.carried);
  return SCAN_OK;
}

DWORD ScanAudioFrames(const BYTE* data, int32_t length, DWORD mode) {
  return ScanAudioFrames(ProcessAudioScanner(), data, length, mode);
}

}  // namespace hox
