#include "hostplugin/keepcut/copy.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "common/mpeg_audio_header.h"
#include "hostplugin/src/option_rules.h"
#include "hostplugin/src/plugin_log.h"

namespace hox {
namespace {

// Time stamps count 90 000 ticks a second in 33 bits.
constexpr double kStampTicks = 90000.0;
constexpr uint64_t kStampMask = (uint64_t{1} << 33) - 1;
// What keeps a stamp that lands on a frame boundary from falling short.
constexpr double kStampSlack = 0.000999;
// The parser's codes that have an analysis code of their own.
constexpr DWORD kFirstSpecificParserCode = 20, kLastSpecificParserCode = 23;

unsigned long High(uint64_t v) { return static_cast<unsigned long>(v >> 32); }
unsigned long Low(uint64_t v) { return static_cast<unsigned long>(v & 0xFFFFFFFFu); }

bool AllZero(const BYTE* data, DWORD length) {
  return std::all_of(data, data + length, [](BYTE b) { return b == 0; });
}

// Units expected from a stamp's distance to the first one: a stamp up to
// half the counter's range behind it is earlier, not wrapped.
int64_t ExpectedUnits(uint64_t stamp, uint64_t first, double unitTicks) {
  int64_t ticks = int64_t((stamp - first) & kStampMask);
  if (ticks > int64_t(kStampMask >> 1)) ticks -= int64_t(kStampMask) + 1;
  return int64_t(double(ticks) / unitTicks + kStampSlack);
}

constexpr BYTE kAudioSyncByte = 0xFF;
constexpr BYTE kAudioSyncNibble = 0xF0;
// Header fields of a reference built from a description.
constexpr DWORD kNoProtection = 1;
constexpr DWORD kModeSingleChannel = 3;
constexpr DWORD kModeStereo = 0;

// The bit-rate index of a rate (kbit/s) in the row of the channel count;
// the row's last index for a rate it lacks.
DWORD AudioRateIndexInRow(DWORD channels, DWORD kbps) {
  const auto& row = channels == 1 ? kMonoRateRow : kStereoRateRow;
  for (DWORD index : row)
    if (AudioRateKbps(index) == kbps) return index;
  return row[std::size(row) - 1];
}

}  // namespace

DWORD AnalysisErrorOf(DWORD parserCode) {
  if (parserCode >= kFirstSpecificParserCode && parserCode <= kLastSpecificParserCode)
    return COPY_ANALYSIS_FAILED + 1 + (parserCode - kFirstSpecificParserCode);
  return COPY_ANALYSIS_FAILED;
}

bool CopyReader::ReadAt(uint64_t position, DWORD want, DWORD* got) {
  *got = 0;
  if (orv::DividedSetSeek(set_, int64_t(position), orv::kSetFromStart) != position ||
      !orv::DividedSetRead(set_, buffer_, want, got)) {
    OutputLogFormat(function_, LOG_FILE_READ_FAILED, fileName_);
    return false;
  }
  return true;
}

DWORD CopyReader::Walk(uint64_t from, uint64_t readEnd, StreamParser& parser, CopyItemFn item, void* context) {
  uint64_t position = from;
  while (position < readEnd) {
    const DWORD want = DWORD(std::min<uint64_t>(bufferBytes_, readEnd - position));
    DWORD got = 0;
    if (!ReadAt(position, want, &got)) return COPY_READ_FAILED;
    if (got == 0) return 0;
    DWORD offset = 0;
    while (offset < got) {
      DWORD code = 0, length = 0;
      const DWORD r = ParseNextStreamItem(parser, buffer_ + offset, got - offset, &code, &length);
      if (r == PARSE_INCOMPLETE) {
        // Read again from the item's start; an item that does not fit a
        // whole block, or a source that ends first, ends the walk.
        if (offset == 0 || position + got >= readEnd) {
          OutputLogFormat(function_, LOG_HEADER_DATA_SHORT,
                          fileName_, High(position + offset), Low(position + offset));
          return 0;
        }
        break;
      }
      if (r != PARSE_OK) {
        OutputLogFormat(function_, LOG_HEADER_FAILED, fileName_,
                        High(position + offset), Low(position + offset));
        return AnalysisErrorOf(r);
      }
      const int step = item(context, buffer_ + offset, position + offset, code, length);
      if (step < 0) return 0;
      offset += std::max<DWORD>(DWORD(step), 1);
    }
    position += offset;
  }
  return 0;
}

DWORD CopyReader::Blocks(uint64_t from, uint64_t readEnd, CopyBlockFn block, void* context) {
  for (uint64_t position = from; position < readEnd;) {
    const DWORD want = DWORD(std::min<uint64_t>(bufferBytes_, readEnd - position));
    DWORD got = 0;
    if (!ReadAt(position, want, &got)) return COPY_READ_FAILED;
    if (got == 0 || !block(context, buffer_, got)) return 0;
    position += got;
  }
  return 0;
}

void CopyReader::LogStray(const BYTE* data, uint64_t position, DWORD length, bool logZeros) const {
  if (AllZero(data, length)) {
    if (logZeros)
      OutputLogFormat(function_, LOG_HEADER_NULL_DATA,
                      fileName_, High(position), Low(position), long(length));
    return;
  }
  OutputLogFormat(function_, LOG_HEADER_NOT_FIRST,
                  fileName_, High(position), Low(position), long(length));
}

DWORD StampCounter::Count(const PesHeaderInfo& packet, uint64_t stamp, int64_t units, double unitTicks,
                          bool carried) {
  int64_t missing = 0;
  if (packet.timestampFlags & PES_PTS) {
    if (!stamped_) {
      stamped_ = true;
      firstStamp_ = stamp;
      counted_ = 0;
    } else if (unitTicks > 0) {
      missing = std::max<int64_t>(ExpectedUnits(stamp, firstStamp_, unitTicks) - counted_ - (carried ? 1 : 0), 0);
    }
  }
  if (stamped_) counted_ += units + missing;
  return DWORD(missing);
}

DWORD VideoStampCounter::Missing(const PesHeaderInfo& packet, DWORD pictures, DWORD straddle) {
  const double pictureTicks = frameRate_ ? kStampTicks * 1000.0 / double(frameRate_) : 0;
  // Pictures are counted as they are coded, so their distance is that of
  // the decoding stamps: a presentation stamp of an I- or P-picture lies
  // ahead by the B-pictures shown before it (two pictures after a first
  // I-picture whose group begins I P B B).
  return Count(packet, packet.dts, pictures, pictureTicks, straddle != 0);
}

DWORD AudioStampCounter::Missing(const PesHeaderInfo& packet, const AudioScanTable& scan) {
  if (scan.frameCount > 0 && !Counting()) {
    // A reserved sampling index leaves the frame length unknown: nothing is
    // counted as missing then.
    const uint32_t rate = orv::MpegAudioSamplingRate(scan.last.samplingIndex);
    frameTicks_ = rate ? double(orv::MpegAudioFrameSamples(scan.last.layerCode)) * kStampTicks / double(rate) : 0;
  }
  return Count(packet, packet.pts, scan.frameCount, frameTicks_, scan.carriedFlag != 0);
}

// The first header of an audio elementary stream that can serve as the
// reference (one whose frame length is known).
bool FindReferenceAudioHeader(const BYTE* data, DWORD bytes, AudioHeaderFields* fields) {
  for (DWORD i = 0; i + 4 <= bytes; ++i) {
    if (data[i] != kAudioSyncByte || (data[i + 1] & kAudioSyncNibble) != kAudioSyncNibble) continue;
    AudioHeaderFields f = {};
    if (ParseAudioHeader(WordAt(data + i), &f) && CalcAudioFrameSize(f) != 0) {
      *fields = f;
      return true;
    }
  }
  return false;
}

int MakeAudioHeaderFromInfo(const HoxMpegFileInfo* info, AudioHeaderFields* out) {
  // Layer 1, 2, 3 as the header's two layer bits: 3, 2, 1.
  const DWORD layerBits = (4 - (info->dwAudioLayer & 3)) & 3;
  const DWORD sampling = info->dwSamplingRate == 48000 ? 1 : info->dwSamplingRate == 32000 ? 2 : 0;
  const DWORD rateIndex = AudioRateIndexInRow(info->dwChannels, info->dwAudioBitRate / 1000);
  const DWORD mode = info->dwChannels == 1 ? kModeSingleChannel : kModeStereo;
  // The header's four bytes as a little-endian word.
  const DWORD b0 = 0xFF, b1 = 0xF8 | layerBits << 1 | kNoProtection, b2 = rateIndex << 4 | sampling << 2,
              b3 = mode << 6;
  ParseAudioHeader(b0 | b1 << 8 | b2 << 16 | b3 << 24, out);
  return 1;
}

namespace {

// The types of the pictures whose start codes lie in the bytes.
void AddPictureTypes(const std::vector<BYTE>& es, size_t want, std::string* types) {
  static const char kTypes[] = "?IPB????";
  for (size_t i = 0; i + 5 < es.size() && types->size() < want; ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) types->push_back(kTypes[(es[i + 5] >> 3) & 7]);
}

}  // namespace

std::string CodedPictureTypes(const char* fileName, bool programStream, uint64_t packetPosition,
                              uint64_t headerPosition, size_t want) {
  constexpr DWORD kBlockBytes = 0x20000;
  std::string types;
  DWORD error = 0;
  orv::DividedSet* set = orv::OpenDividedSet(fileName, orv::kNoSizeLimit, &error);
  if (set == orv::DividedSetFailed()) return types;
  std::vector<BYTE> buffer(kBlockBytes), es;
  CopyReader reader(set, fileName, buffer.data(), kBlockBytes, "CodedPictureTypes");
  const uint64_t end = orv::DividedSetSize(set);
  // Enough bytes gathered once one more picture start code than wanted has
  // its header.
  auto enough = [&] {
    std::string seen;
    AddPictureTypes(es, want + 1, &seen);
    return seen.size() > want;
  };
  if (programStream) {
    VideoScanner video = {};
    StreamParser parser = {};
    parser.videoScanner = &video;
    ScanVideoStartCodes(video, nullptr, 0, SCAN_RESET);
    auto item = [&](const BYTE* b, uint64_t at, DWORD code, DWORD length) -> int {
      if (!IsVideoPacketCode(code)) return int(length);
      uint64_t from = at + parser.video.payloadOffset;
      if (from < headerPosition) from = std::min<uint64_t>(headerPosition, at + length);
      es.insert(es.end(), b + (from - at), b + length);
      return enough() ? -1 : int(length);
    };
    reader.Walk(packetPosition, end, parser, item);
  } else {
    auto block = [&](const BYTE* b, DWORD n) {
      es.insert(es.end(), b, b + n);
      return !enough();
    };
    reader.Blocks(headerPosition, end, block);
  }
  orv::CloseDividedSet(set);
  AddPictureTypes(es, want, &types);
  return types;
}

}  // namespace hox
