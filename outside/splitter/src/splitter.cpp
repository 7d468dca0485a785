/*
 * Splits an MPEG system or program stream, or a bare video or audio elementary stream, into timed
 * units. Open recognises the kind from the file's head, describes the streams and measures the
 * time line; Next then hands out units from the reading position in walk_, and Seek moves that
 * position. Opening scans and seek probes run on Walk objects of their own, so they leave the
 * reader where it was. Bytes come through window_, and a pointer into it holds only until the
 * window moves, which is why units and stream heads are copied out.
 */
#include "splitter.h"

#include <algorithm>
#include <cstring>

namespace orv::splitter {

namespace mp = orv::mpeg;

namespace {

// How far opening reads for the streams' first headers and stamps, and
// how much of the end it reads for the last stamps.
constexpr uint64_t kOpenScanBytes = 8 << 20;
constexpr uint64_t kTailScanBytes = 4 << 20;
// A bisection probe reads at most this far for a stamp; the bisection stops
// when its interval is this small.
constexpr uint64_t kProbeBytes = 1 << 20;
constexpr uint64_t kBisectionFloor = 256 << 10;
// After the bisection, the read forward to the target gives up this far on.
constexpr uint64_t kSeekScanBytes = 64 << 20;
// The head of an elementary stream read for its first headers.
constexpr size_t kHeadBytes = 256 << 10;
// The most bytes of one elementary video unit: larger pictures go out in
// several units.
constexpr size_t kMaxVideoUnitBytes = 512 << 10;
constexpr int64_t kTicksPerSecond = 90000;
// The modulus is a power of two, so masking with this is the same as taking the remainder.
constexpr uint64_t kStampMask = mp::kStampModulus - 1;

bool IsVideoCode(uint8_t code) { return code >= mp::kFirstVideoStreamCode && code <= mp::kLastVideoStreamCode; }
bool IsAudioCode(uint8_t code) { return code >= mp::kFirstAudioStreamCode && code <= mp::kLastAudioStreamCode; }

// The signed distance b - a of two 33-bit stamps, the shorter way round.
int64_t StampDistance(uint64_t a, uint64_t b) {
  // With a = modulus - 10 and b = 5 the masked difference is 15, a step forward across the wrap.
  // With a = 100 and b = 40 it is modulus - 60, which lies in the upper half and becomes -60.
  int64_t d = int64_t((b - a) & kStampMask);
  if (d >= int64_t(mp::kStampModulus / 2)) d -= int64_t(mp::kStampModulus);
  return d;
}

// Rounds towards minus infinity where plain division rounds towards zero: FloorDiv(-7, 2) is -4.
// The divisor must be positive.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Where a video payload becomes a place to start decoding: its first
// sequence header, or the group header (else the picture header) of its
// first I picture.
bool FindVideoSync(const uint8_t* p, size_t n, size_t* at) {
  // The value n stands for no group header pending.
  size_t group = n;
  for (size_t q = mp::FindStartCode(p, n, 0); q < n; q = mp::FindStartCode(p, n, q + 3)) {
    const uint8_t code = p[q + 3];
    if (code == mp::kSequenceHeaderCode) {
      *at = q;
      // A sequence header ends the search at once, whatever picture follows it.
      return true;
    }
    if (code == mp::kGroupStartCode && group == n) group = q;
    if (code == mp::kPictureStartCode) {
      if (mp::PictureCodingType(p + q, n - q) == 1) {
        *at = group < q ? group : q;
        return true;
      }
      group = n;
    }
  }
  return false;
}

// The first decodable audio frame header in the bytes whose frame is
// followed by another of the same layer and frequency (or runs to the end
// of the bytes when `final`): its offset, or n.
size_t FindAudioHeader(const uint8_t* p, size_t n, bool final, MpegAudioHeader* found) {
  // A lone 0xFF pattern can occur inside audio data, so a candidate counts once a matching header
  // stands exactly one frame length later. Near the end of the bytes that check is impossible:
  // with final set the candidate is accepted unconfirmed, otherwise n asks the caller to gather
  // more.
  for (size_t i = 0; i + kMpegAudioHeaderBytes <= n; ++i) {
    MpegAudioHeader h;
    if (p[i] != 0xFF || !ParseMpegAudioHeader(p + i, &h) || !IsDecodableMpegAudioHeader(h)) continue;
    const size_t len = MpegAudioFrameBytes(h);
    if (len == 0) continue;
    if (i + len + kMpegAudioHeaderBytes <= n) {
      MpegAudioHeader next;
      if (!ParseMpegAudioHeader(p + i + len, &next) || !IsDecodableMpegAudioHeader(next) ||
          next.layerBits != h.layerBits || next.samplingIndex != h.samplingIndex)
        continue;
    } else if (!final && n - i < 16 * 1024) {
      return n;  // more bytes may confirm it
    }
    *found = h;
    return i;
  }
  return n;
}

}  // namespace

// One packet of the system layer as NextPacket found it. payloadKnown stays false for codes that
// are neither audio nor video and for packets whose header could not be read whole; data,
// payloadBytes and the stamp mean something only when it is true.
struct Splitter::Packet {
  uint64_t offset = 0;
  uint8_t code = 0;
  bool payloadKnown = false;
  const uint8_t* data = nullptr;  // valid until the window moves
  size_t payloadBytes = 0;
  bool hasPts = false;
  uint64_t pts = 0;
};

// A reading position together with what is needed to time the units read from it. It is a plain
// value, so a scan can start its own and a seek can keep a copy to return to.
struct Splitter::Walk {
  uint64_t pos = 0;
  // The last stamp of each stream as ticks from base_, with the wraps of the 33-bit clock undone;
  // UnwrapTicks measures the next stamp from here.
  int64_t lastTicks[kStreams] = {0, 0};
  // Packets of a stream that begin before this offset are read for their stamps but not delivered.
  uint64_t skipBefore[kStreams] = {0, 0};
  // True from the start, so the first unit of each stream after opening or seeking is marked.
  bool discontinuity[kStreams] = {true, true};
  bool trimVideo = false;
  // Set by NextPacket when it had to skip bytes; NextSystemUnit turns it into discontinuities and
  // clears it.
  bool resynced = false;
  int64_t gopFrames = -1;  // elementary video: the current group's first frame
  int64_t audioFrame = 0;  // elementary audio: the next frame's number
};

Splitter::Splitter() : walk_(std::make_unique<Walk>()) {}
Splitter::~Splitter() = default;

// ---------------------------------------------------------------------------
// Time lines.

int64_t Splitter::UnwrapTicks(int64_t* last, uint64_t pts) const {
  *last += StampDistance((base_ + uint64_t(*last)) & kStampMask, pts);
  // The result is also the reference for the following stamp, so stamps have to arrive in reading
  // order and less than half the modulus apart, about 13 hours at 90 kHz. A stamp somewhat earlier
  // than the last, as with reordered pictures, simply steps back.
  return *last;
}

// Guesses the time at a file offset from the multiplex rate. It seeds Walk::lastTicks when reading
// starts in mid-file, so that the first stamp there unwraps into the right turn of the clock; the
// guess only has to be within half a turn.
int64_t Splitter::EstimateTicks(uint64_t offset) const {
  if (!byteRate_ || offset <= dataStart_) return 0;
  // Whole seconds and the remainder are scaled apart to keep the products small. At 100000 bytes
  // per second, an offset 250000 bytes into the data gives 180000 + 45000 = 225000 ticks, or 2.5
  // seconds.
  return int64_t((offset - dataStart_) / byteRate_ * kTicksPerSecond +
                 (offset - dataStart_) % byteRate_ * kTicksPerSecond / byteRate_);
}

// 90000 ticks are 10000000 units of 100 ns, hence the factor 1000/9. Rounding down also holds for
// times before the base.
REFERENCE_TIME Splitter::TicksToTime(int64_t ticks) const { return FloorDiv(ticks * 1000, 9); }

int64_t Splitter::FramesOfTimeCode(uint32_t tc) const {
  // Time codes count in whole frames per second, so the rate is rounded up: 30000/1001 counts as
  // 30. Without a rate 25 is assumed.
  const int64_t fps = video_.rate.num ? (int64_t(video_.rate.num) + video_.rate.den - 1) / video_.rate.den : 25;
  const int64_t minutes = int64_t((tc >> 19) & 31) * 60 + ((tc >> 13) & 63);
  int64_t frames = (minutes * 60 + ((tc >> 6) & 63)) * fps + (tc & 63);
  // Drop-frame codes skip two numbers (four at 60) at each minute except every tenth. 00:01:00:02
  // at 30 gives 1802 - 2 = 1800, directly after 00:00:59:29, which is 1799.
  if ((tc >> 24) & 1 && (fps == 30 || fps == 60)) frames -= (fps / 15) * (minutes - minutes / 10);
  return frames;
}

REFERENCE_TIME Splitter::FramesToTime(int64_t frames) const {
  if (!video_.rate.num) return 0;
  // Truncates: frame 1 at 30000/1001 falls on 333666, not 333666.67. TimeToFrame has to allow for
  // this.
  return frames * kUnitsPerSecond * video_.rate.den / video_.rate.num;
}

REFERENCE_TIME Splitter::FrameToTime(int64_t frame) const {
  return TicksToTime(videoFirstTicks_) + FramesToTime(frame);
}

int64_t Splitter::TimeToFrame(REFERENCE_TIME time) const {
  if (!video_.rate.num) return 0;
  // The last frame whose (truncated) time is at or before `time`.
  int64_t frame = FloorDiv((time - TicksToTime(videoFirstTicks_)) * int64_t(video_.rate.num),
                           kUnitsPerSecond * video_.rate.den);
  // The truncation in FrameToTime can leave the division one short. At 30000/1001, time 333666
  // divides to 0.999998 and so to frame 0, although frame 1 is stamped exactly 333666; this step
  // moves it to 1.
  if (FrameToTime(frame + 1) <= time) ++frame;
  return frame;
}

int64_t Splitter::FrameCount() const { return video_.present ? videoFrames_ : 0; }

// An upper bound on Unit::bytes for the stream, so a caller can size its buffers once. It is 0 for
// a stream that is absent or not one of the two.
size_t Splitter::MaxUnitBytes(int stream) const {
  const bool present = stream == kVideo ? video_.present : stream == kAudio && audio_.present;
  if (!present) return 0;
  switch (kind_) {
    case FileKind::kSystemStream:
    case FileKind::kProgramStream:
      return 0xFFFF;  // a packet's length field
    case FileKind::kVideoElementary:
      return kMaxVideoUnitBytes;
    case FileKind::kAudioElementary: {
      // Frames of the stream share its layer and frequency; the bit rate
      // may change from one to the next.
      MpegAudioHeader largest = audio_.header;
      // The highest bit rate index plus a padding slot gives the longest frame for this layer and
      // sampling frequency.
      largest.bitRateIndex = 14;
      largest.padding = 1;
      return MpegAudioFrameBytes(largest);
    }
    case FileKind::kNone:
      break;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Stream descriptions from the first headers.

namespace {

// The video description from bytes that begin a video stream's payload:
// false while they hold no whole sequence header (and extension, when the
// next start code is one).
bool DescribeVideo(const uint8_t* p, size_t n, bool final, VideoStream* v) {
  size_t at = 0;
  for (at = mp::FindStartCode(p, n, 0); at < n && p[at + 3] != mp::kSequenceHeaderCode;
       at = mp::FindStartCode(p, n, at + 1)) {
  }
  if (at >= n) return false;
  mp::SequenceHeader s;
  if (mp::ReadSequenceHeader(p + at, n - at, &s) != mp::kHeaderRead) return false;
  // Rejecting an unknown rate here keeps the numerator non-zero for the divisions below and in the
  // time conversions.
  if (s.width == 0 || s.height == 0 || mp::FrameRateOfCode(s.frameRateCode).num == 0) return false;
  const size_t next = mp::FindStartCode(p, n, at + s.bytes);
  // Whether the stream is MPEG-2 shows only in the start code after the sequence header, so the
  // answer waits for that code unless no more bytes can come.
  if (next >= n && !final) return false;
  mp::SequenceExtension e{};
  bool mpeg2 = false;
  if (next < n && p[next + 3] == mp::kExtensionStartCode) {
    const mp::HeaderRead r = mp::ReadSequenceExtension(p + next, n - next, &e);
    // A cut extension asks for more bytes too; with final set the stream is then described as
    // MPEG-1.
    if (r == mp::kHeaderCut && !final) return false;
    mpeg2 = r == mp::kHeaderRead;
  }
  // The output is first touched here, so a false return leaves it as it was and the caller can
  // retry with a longer head.
  v->present = true;
  v->mpeg2 = mpeg2;
  v->sequence = s;
  v->extension = e;
  v->headerBytes.assign(p + at, p + at + s.bytes);
  // Any bytes between the two headers are left out, so headerBytes holds the sequence header and
  // its extension back to back.
  if (mpeg2) v->headerBytes.insert(v->headerBytes.end(), p + next, p + next + mp::kSequenceExtensionBytes);
  // The extension supplies the bits above the header's low 12: an extension of 1 over a width of 0
  // gives 4096. For MPEG-1 the extension fields are zero and change nothing here or below.
  v->width = s.width | e.widthExtension << 12;
  v->height = s.height | e.heightExtension << 12;
  const uint32_t rateValue = s.bitRateValue | e.bitRateExtension << 18;
  // The marker value for a variable rate applies to MPEG-1 alone and is reported as 0, which
  // ScanVideoTail takes as no rate to estimate from.
  v->bitRate = !mpeg2 && s.bitRateValue == mp::kVariableBitRateValue ? 0 : rateValue * mp::kBitRateUnit;
  v->rate = mp::FrameRateOfCode(s.frameRateCode);
  v->rate.num *= e.frameRateExtN + 1;
  v->rate.den *= e.frameRateExtD + 1;
  // Rounded to the nearest unit: 30000/1001 gives 333667.
  v->timePerFrame = (kUnitsPerSecond * v->rate.den + v->rate.num / 2) / v->rate.num;
  // The first group's time code, when one follows before the first picture.
  for (size_t q = mp::FindStartCode(p, n, at + s.bytes); q < n; q = mp::FindStartCode(p, n, q + 3)) {
    if (p[q + 3] == mp::kPictureStartCode) break;
    mp::GroupHeader g;
    if (p[q + 3] == mp::kGroupStartCode && mp::ReadGroupHeader(p + q, n - q, &g) == mp::kHeaderRead) {
      v->startTimeCode = g.timeCode;
      break;
    }
  }
  return true;
}

bool DescribeAudio(const uint8_t* p, size_t n, bool final, AudioStream* a) {
  MpegAudioHeader h;
  if (FindAudioHeader(p, n, final, &h) >= n) return false;
  a->present = true;
  a->header = h;
  a->sampleRate = MpegAudioSamplingRate(h.samplingIndex);
  a->channels = h.mode == kMpegAudioSingleChannel ? 1 : 2;
  a->bitRate = MpegAudioBitRateKbps(h.layerBits, h.bitRateIndex) * 1000;
  MpegAudioHeader plain = h;
  // The unpadded length is the nominal one. Layer II at 192 kbit/s and 44.1 kHz has frames of 626
  // bytes, or 627 with padding.
  plain.padding = 0;
  a->frameBytes = MpegAudioFrameBytes(plain);
  a->frameSamples = MpegAudioFrameSamples(h.layerBits);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening.

OpenResult Splitter::OpenFile(const std::string& path) {
  auto source = OpenFileSource(path);
  if (!source) {
    // A failed open also closes whatever was open before. The window goes first because it was
    // built on the source's pointer. With kind_ at kNone, Next returns false and Seek moves
    // nothing.
    window_.reset();
    source_.reset();
    kind_ = FileKind::kNone;
    video_ = VideoStream{};
    audio_ = AudioStream{};
    duration_ = 0;
    walk_ = std::make_unique<Walk>();
    return OpenResult::kCannotRead;
  }
  return Open(std::move(source));
}

OpenResult Splitter::Open(std::unique_ptr<ByteSource> source) {
  source_ = std::move(source);
  window_ = std::make_unique<ByteWindow>(source_.get());
  kind_ = FileKind::kNone;
  video_ = VideoStream{};
  audio_ = AudioStream{};
  dataStart_ = 0;
  byteRate_ = 0;
  base_ = 0;
  hasBase_ = false;
  videoFirstTicks_ = 0;
  firstGopFrames_ = -1;
  duration_ = 0;
  videoFrames_ = 0;
  walk_ = std::make_unique<Walk>();
  const OpenResult r = Recognise();
  if (r != OpenResult::kOpened) {
    // Recognise may have set the kind or part of a description before it failed, so these are
    // cleared again and the position is put at the end.
    kind_ = FileKind::kNone;
    video_ = VideoStream{};
    audio_ = AudioStream{};
    walk_->pos = window_->size();
    return r;
  }
  // The scans done while opening did not move walk_, so reading starts at the first byte of the
  // data.
  walk_->pos = dataStart_;
  walk_->skipBefore[kVideo] = walk_->skipBefore[kAudio] = dataStart_;
  return r;
}

// Checks for a frame header at the offset and gives its frame length. Until the audio stream is
// described any decodable header will do; afterwards the layer and sampling frequency must match
// the stream's. Fewer bytes than a header needs count as no frame.
bool Splitter::AudioFrameAt(uint64_t offset, uint32_t* bytes) {
  size_t got;
  const uint8_t* p = window_->At(offset, kMpegAudioHeaderBytes, &got);
  MpegAudioHeader h;
  if (got < kMpegAudioHeaderBytes || p[0] != 0xFF || !ParseMpegAudioHeader(p, &h) ||
      !IsDecodableMpegAudioHeader(h))
    return false;
  if (audio_.present && (h.layerBits != audio_.header.layerBits || h.samplingIndex != audio_.header.samplingIndex))
    return false;
  *bytes = MpegAudioFrameBytes(h);
  return *bytes != 0;
}

OpenResult Splitter::Recognise() {
  size_t got;
  const uint8_t* p = window_->At(0, kHeadBytes, &got);
  if (got < 4) return OpenResult::kNotMpeg;
  const size_t zeros = CountLeadingZeroBytes(p, got);
  // A start code's own two zeros are among the leading ones. With five zero bytes before the 01
  // the search begins at 3, where the code starts. The test first <= zeros then demands that
  // nothing but zeros precedes the code.
  const size_t first = mp::FindStartCode(p, got, zeros >= 2 ? zeros - 2 : 0);
  if (first < got && first <= zeros && p[first + 3] == mp::kPackStartCode) {
    const mp::PackKind pack = mp::ClassifyPack(p + first, got - first);
    if (pack != mp::kPackMpeg1 && pack != mp::kPackMpeg2) return OpenResult::kNotMpeg;
    kind_ = pack == mp::kPackMpeg1 ? FileKind::kSystemStream : FileKind::kProgramStream;
    dataStart_ = first;
    OpenSystem();
    return video_.present || audio_.present ? OpenResult::kOpened : OpenResult::kNoStreams;
  }
  if (first < got && first <= zeros && p[first + 3] == mp::kSequenceHeaderCode) {
    dataStart_ = first;
    // When the head is the whole file, no later start code can come, so an unfinished description
    // is final.
    if (!DescribeVideo(p + first, got - first, got == window_->size(), &video_)) return OpenResult::kNotMpeg;
    kind_ = FileKind::kVideoElementary;
    OpenVideoElementary();
    return OpenResult::kOpened;
  }
  // An audio elementary stream begins with a frame.
  uint32_t len;
  // The frame must start at byte 0 and be confirmed by the one after it, or by the file ending
  // there. DescribeAudio can then run as final, since it settles on the same header.
  if (AudioFrameAt(0, &len) && FindAudioHeader(p, got, got == window_->size(), &audio_.header) == 0) {
    DescribeAudio(p, got, true, &audio_);
    kind_ = FileKind::kAudioElementary;
    OpenAudioElementary();
    return OpenResult::kOpened;
  }
  return OpenResult::kNotMpeg;
}

void Splitter::OpenSystem() {
  // A separate walk, so opening does not disturb walk_.
  Walk w;
  w.pos = dataStart_;
  std::vector<uint8_t> head[kStreams];
  bool described[kStreams] = {false, false};
  bool stamped[kStreams] = {false, false};
  uint64_t firstPts[kStreams] = {0, 0};
  uint8_t ids[kStreams] = {0, 0};
  Packet pk;
  while (w.pos < dataStart_ + kOpenScanBytes && NextPacket(&w, &pk)) {
    int s = -1;
    if (IsVideoCode(pk.code)) s = kVideo;
    if (IsAudioCode(pk.code)) s = kAudio;
    if (s < 0 || !pk.payloadKnown) continue;
    // The first audio and the first video code met become the streams in use; packets of further
    // streams are ignored.
    if (!ids[s]) ids[s] = pk.code;
    if (pk.code != ids[s]) continue;
    if (pk.hasPts && !stamped[s]) {
      stamped[s] = true;
      firstPts[s] = pk.pts;
    }
    if (!described[s] && head[s].size() < kHeadBytes) {
      // Headers can straddle packets, so payloads are joined in a copy and described again from
      // its start after each packet, up to kHeadBytes.
      head[s].insert(head[s].end(), pk.data, pk.data + std::min(pk.payloadBytes, kHeadBytes - head[s].size()));
      described[s] = s == kVideo ? DescribeVideo(head[s].data(), head[s].size(), false, &video_)
                                 : DescribeAudio(head[s].data(), head[s].size(), false, &audio_);
    }
    // Stops early only once video and audio are both described and stamped. A file with just one
    // of them is read to the scan limit, since the other may still appear.
    if ((described[kVideo] || !ids[kVideo]) && stamped[kVideo] && described[kAudio] && stamped[kAudio]) break;
  }
  // No more bytes are coming, so what was gathered is tried once more as final.
  if (ids[kVideo] && !described[kVideo]) DescribeVideo(head[kVideo].data(), head[kVideo].size(), true, &video_);
  if (ids[kAudio] && !described[kAudio]) DescribeAudio(head[kAudio].data(), head[kAudio].size(), true, &audio_);
  video_.streamId = ids[kVideo];
  audio_.streamId = ids[kAudio];
  // The time line starts at the earlier first stamp of the streams used.
  const bool useVideo = video_.present && stamped[kVideo];
  const bool useAudio = audio_.present && stamped[kAudio];
  if (useVideo && useAudio) {
    // The comparison works across the clock's wrap. With video at 100 and audio at modulus - 200
    // the distance is -300, so audio is the base and the video starts at tick 300.
    base_ = StampDistance(firstPts[kVideo], firstPts[kAudio]) < 0 ? firstPts[kAudio] : firstPts[kVideo];
  } else if (useVideo || useAudio) {
    base_ = useVideo ? firstPts[kVideo] : firstPts[kAudio];
  }
  // Without a stamp there is no time line: the duration stays 0 and SeekSystem goes back to the
  // start.
  hasBase_ = useVideo || useAudio;
  if (useVideo) videoFirstTicks_ = StampDistance(base_, firstPts[kVideo]);
  if (useAudio) audio_.firstPts = firstPts[kAudio];
  if (hasBase_) ScanSystemTail();
}

void Splitter::ScanSystemTail() {
  Walk w;
  const uint64_t size = window_->size();
  w.pos = size - dataStart_ > kTailScanBytes ? size - kTailScanBytes : dataStart_;
  // The tail may lie beyond a wrap of the clock, so unwrapping starts from the estimate for this
  // offset rather than from 0.
  w.lastTicks[kVideo] = w.lastTicks[kAudio] = EstimateTicks(w.pos);
  bool seen[kStreams] = {false, false};
  int64_t lastVideo = 0, lastAudio = 0;
  size_t lastAudioBytes = 0;
  Packet pk;
  while (NextPacket(&w, &pk)) {
    if (!pk.payloadKnown || !pk.hasPts) continue;
    if (video_.present && pk.code == video_.streamId) {
      const int64_t t = UnwrapTicks(&w.lastTicks[kVideo], pk.pts);
      // Pictures are stored in decoding order, so the last stamp in the file need not be the
      // latest; the highest one is kept. Audio is in order and its last stamp will do.
      if (!seen[kVideo] || t > lastVideo) lastVideo = t;
      seen[kVideo] = true;
    } else if (audio_.present && pk.code == audio_.streamId) {
      lastAudio = UnwrapTicks(&w.lastTicks[kAudio], pk.pts);
      lastAudioBytes = pk.payloadBytes;
      seen[kAudio] = true;
    }
  }
  REFERENCE_TIME end = 0;
  if (seen[kVideo] && video_.rate.num) {
    end = TicksToTime(lastVideo) + video_.timePerFrame;
    const int64_t span = lastVideo - videoFirstTicks_;
    // Counts the frame steps between first and last stamp, rounded, plus the last frame itself. At
    // 25 frames per second a span of 7200 ticks is two steps, so three frames.
    videoFrames_ = std::max<int64_t>(
        1, (span * video_.rate.num + kTicksPerSecond * video_.rate.den / 2) / (kTicksPerSecond * video_.rate.den) + 1);
  }
  if (seen[kAudio] && audio_.frameBytes && audio_.sampleRate) {
    // The last stamp marks where its packet's audio begins, so the frames in that packet are added
    // to reach the end: 2000 bytes of 626-byte frames count as three.
    const int64_t frames = std::max<int64_t>(1, (lastAudioBytes + audio_.frameBytes / 2) / audio_.frameBytes);
    end = std::max(end, TicksToTime(lastAudio) + frames * audio_.frameSamples * kUnitsPerSecond / audio_.sampleRate);
  }
  duration_ = end;
}

void Splitter::OpenVideoElementary() {
  size_t got;
  const uint8_t* p = window_->At(dataStart_, kHeadBytes, &got);
  for (size_t q = mp::FindStartCode(p, got, 0); q < got; q = mp::FindStartCode(p, got, q + 3)) {
    mp::GroupHeader g;
    if (p[q + 3] == mp::kGroupStartCode && mp::ReadGroupHeader(p + q, got - q, &g) == mp::kHeaderRead) {
      // The first group's time code is the origin of frame numbers. Without a readable one
      // firstGopFrames_ stays -1, units carry no time and a seek returns to the start.
      firstGopFrames_ = FramesOfTimeCode(g.timeCode);
      break;
    }
  }
  ScanVideoTail();
  duration_ = FramesToTime(videoFrames_);
}

void Splitter::ScanVideoTail() {
  const uint64_t size = window_->size();
  // The last group header of the tail and the pictures after it.
  int64_t lastGroup = -1;
  int64_t picturesAfter = 0;
  if (firstGopFrames_ >= 0) {
    uint64_t at = size - dataStart_ > kTailScanBytes ? size - kTailScanBytes : dataStart_;
    while (at < size) {
      size_t got;
      const uint8_t* p = window_->At(at, ByteWindow::kWindowBytes, &got);
      if (got < 4) break;
      // The last three bytes are looked at again in the next round, as a start code may begin
      // there and end beyond the window. At the end of the file everything is consumed, which ends
      // the loop.
      const size_t whole = at + got == size ? got : got - 3;
      for (size_t q = mp::FindStartCode(p, got, 0); q < whole; q = mp::FindStartCode(p, got, q + 3)) {
        mp::GroupHeader g;
        if (p[q + 3] == mp::kGroupStartCode && mp::ReadGroupHeader(p + q, got - q, &g) == mp::kHeaderRead) {
          lastGroup = FramesOfTimeCode(g.timeCode) - firstGopFrames_;
          // Each group header restarts the count, so the total is the last group's number plus its
          // pictures: a group at 300 followed by 12 pictures makes 312 frames.
          picturesAfter = 0;
        } else if (p[q + 3] == mp::kPictureStartCode) {
          ++picturesAfter;
        }
      }
      at += whole;
    }
  }
  if (lastGroup >= 0) {
    videoFrames_ = lastGroup + picturesAfter;
  } else if (video_.bitRate && video_.rate.num) {
    // Estimated in whole seconds of the nominal rate: 1000000 bytes at 800000 bit/s are 10
    // seconds, or 250 frames at 25. This also serves when the last time code lies before the
    // first.
    videoFrames_ = int64_t((size - dataStart_) * 8 / video_.bitRate * video_.rate.num / video_.rate.den);
  }
}

void Splitter::OpenAudioElementary() {
  dataStart_ = 0;
  const uint64_t bytes = window_->size() - dataStart_;
  // Frames of the constant bit rate: bytes over the average frame length.
  const uint64_t perFrameBits = uint64_t(audio_.frameSamples) * audio_.bitRate;
  // Both sides are scaled by the sampling rate, so no rounded frame length enters. At 192 kbit/s
  // and 44.1 kHz with 1152 samples, 24000 bytes come to 38.28 frames, rounded to 38.
  const int64_t frames = int64_t((bytes * 8 * audio_.sampleRate + perFrameBits / 2) / perFrameBits);
  duration_ = std::max<int64_t>(frames, 1) * audio_.frameSamples * kUnitsPerSecond / audio_.sampleRate;
}

// ---------------------------------------------------------------------------
// Packets of system and program streams.

bool Splitter::NextPacket(Walk* w, Packet* pk) {
  // Each turn handles the code at w->pos: packs and end codes are stepped over, damaged bytes
  // searched through, and a packet returned with the position already behind it. When the bytes
  // run out the position is set to the end and the result is false.
  for (;;) {
    size_t got;
    const uint8_t* p = window_->At(w->pos, 64, &got);
    if (got < 4) {
      w->pos = window_->size();
      return false;
    }
    if (!(p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] >= mp::kFirstSystemCode)) {
      // Damaged bytes: on to the next code of the system layer.
      w->resynced = true;
      uint64_t from = w->pos + 1;
      for (;;) {
        p = window_->At(from, ByteWindow::kWindowBytes, &got);
        if (got < 4) {
          w->pos = window_->size();
          return false;
        }
        size_t q = mp::FindStartCode(p, got, 0);
        while (q < got && p[q + 3] < mp::kFirstSystemCode) q = mp::FindStartCode(p, got, q + 1);
        if (q < got) {
          w->pos = from + q;
          break;
        }
        // Steps back three bytes so that a code split between two windows is still found.
        from += got - 3;
      }
      continue;
    }
    const uint8_t code = p[3];
    if (code == mp::kPackStartCode) {
      mp::PackHeader pack;
      const mp::HeaderRead r = mp::ReadPackHeader(p, got, &pack);
      if (r == mp::kHeaderCut) {
        w->pos = window_->size();
        return false;
      }
      if (r == mp::kHeaderBroken) {
        // One byte on there is no start code, so the next turn enters the search above and marks
        // the walk as resynced.
        w->pos += 1;  // a code that is no pack: resynchronise past it
        continue;
      }
      // The first non-zero multiplex rate is kept for the whole file; EstimateTicks depends on it.
      if (!byteRate_ && pack.muxRate) byteRate_ = pack.muxRate * (mp::kMuxRateUnit / 8);
      w->pos += pack.bytes;
      continue;
    }
    if (code == mp::kProgramEndCode) {
      // An end code does not end the reading, as more packs may follow it.
      w->pos += 4;
      continue;
    }
    if (got < mp::kPacketHeadBytes) {
      w->pos = window_->size();
      return false;
    }
    const size_t length = mp::PacketBytes(p);
    // The first look covered only 64 bytes, so the whole packet is requested now. At the end of
    // the file it may be cut short, and avail is what is really there.
    p = window_->At(w->pos, length, &got);
    const size_t avail = std::min(got, length);
    *pk = Packet{};
    pk->offset = w->pos;
    pk->code = code;
    // Moves by the stated length even when the payload turns out unreadable. If that length was
    // wrong, the next turn finds no code here and resynchronises.
    w->pos += length;
    if (IsVideoCode(code) || IsAudioCode(code)) {
      mp::PesHeader h;
      if (mp::ReadPesHeader(p, avail, mp::PesSyntaxOf(p, avail), &h) && h.known && h.complete &&
          h.payload <= avail) {
        pk->payloadKnown = true;
        pk->data = p + h.payload;
        pk->payloadBytes = avail - h.payload;
        pk->hasPts = h.hasPts && h.ptsValid;
        pk->pts = h.pts;
      }
    }
    // A packet with an unknown payload is returned as well, so that NextSystemUnit can mark the
    // gap in its stream.
    return true;
  }
}

bool Splitter::NextSystemUnit(Unit* unit) {
  Walk* w = walk_.get();
  Packet pk;
  while (NextPacket(w, &pk)) {
    if (w->resynced) {
      // Skipped bytes could have belonged to either stream, so both are marked.
      w->discontinuity[kVideo] = w->discontinuity[kAudio] = true;
      w->resynced = false;
    }
    int s;
    if (video_.present && pk.code == video_.streamId) {
      s = kVideo;
    } else if (audio_.present && pk.code == audio_.streamId) {
      s = kAudio;
    } else {
      continue;
    }
    if (!pk.payloadKnown) {
      w->discontinuity[s] = true;
      continue;
    }
    // Comes before the skip test on purpose: skipped packets still have to keep lastTicks current.
    const int64_t ticks = pk.hasPts ? UnwrapTicks(&w->lastTicks[s], pk.pts) : 0;
    // After a seek the two streams usually start at different offsets; the one that starts later
    // drops its packets up to there.
    if (pk.offset < w->skipBefore[s]) continue;
    const uint8_t* data = pk.data;
    size_t n = pk.payloadBytes;
    bool sync = s == kAudio;
    if (s == kVideo) {
      size_t at = 0;
      sync = FindVideoSync(data, n, &at);
      if (w->trimVideo && sync) {
        // The bytes before the sync point belong to a picture whose beginning was not delivered.
        // Only the first video unit after a seek is trimmed.
        data += at;
        n -= at;
      }
      w->trimVideo = false;
    }
    // An empty payload makes no unit, and a pending discontinuity waits for the next one.
    if (n == 0) continue;
    unit->stream = s;
    unit->bytes.assign(data, data + n);
    unit->hasTime = pk.hasPts;
    unit->time = pk.hasPts ? TicksToTime(ticks) : 0;
    unit->syncPoint = sync;
    unit->discontinuity = w->discontinuity[s];
    unit->offset = pk.offset;
    w->discontinuity[s] = false;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Elementary streams.

bool Splitter::NextVideoUnit(Walk* w, Unit* unit) {
  size_t got;
  // The few bytes beyond the unit limit let a header that begins just before it still be read.
  const uint8_t* p = window_->At(w->pos, kMaxVideoUnitBytes + 8, &got);
  if (got == 0) return false;
  const size_t limit = std::min(got, kMaxVideoUnitBytes);
  const bool atEnd = w->pos + got == window_->size();
  // Used when no boundary turns up: the unit runs to the limit or to the end of the file, and a
  // larger picture continues in the next unit.
  size_t end = atEnd && got <= kMaxVideoUnitBytes ? got : limit;
  bool picture = false, sync = false;
  int64_t frame = -1;
  for (size_t q = mp::FindStartCode(p, got, 0); q < got; q = mp::FindStartCode(p, got, q + 3)) {
    if (q >= limit) break;
    const uint8_t code = p[q + 3];
    const bool begins = code == mp::kSequenceHeaderCode || code == mp::kGroupStartCode || code == mp::kPictureStartCode;
    // Sequence and group headers go with the picture they precede, so a unit ends at the first
    // such header after a picture, or at the next picture.
    if (q > 0 && begins && picture) {
      end = q;
      break;
    }
    if (code == mp::kSequenceHeaderCode) sync = true;
    mp::GroupHeader g;
    if (code == mp::kGroupStartCode && firstGopFrames_ >= 0 &&
        mp::ReadGroupHeader(p + q, got - q, &g) == mp::kHeaderRead)
      w->gopFrames = FramesOfTimeCode(g.timeCode) - firstGopFrames_;
    if (code == mp::kPictureStartCode) {
      picture = true;
      uint32_t tr = 0;
      if (mp::PictureCodingType(p + q, got - q, &tr) == 1) sync = true;
      // The temporal reference is the picture's display place in its group: reference 2 in a group
      // that starts at frame 12 is frame 14.
      if (w->gopFrames >= 0) frame = w->gopFrames + tr;
    }
    if (code == mp::kSequenceEndCode) {
      // The end code stays in this unit and closes it, whether or not a picture was seen.
      end = q + 4;
      break;
    }
  }
  unit->stream = kVideo;
  unit->bytes.assign(p, p + end);
  unit->hasTime = frame >= 0;
  unit->time = frame >= 0 ? FramesToTime(frame) : 0;
  unit->syncPoint = sync;
  unit->discontinuity = w->discontinuity[kVideo];
  unit->offset = w->pos;
  w->discontinuity[kVideo] = false;
  w->pos += end;
  return true;
}

// Finds the next frame from the given offset that is followed by another, or that reaches the end
// of the file. Returns the file size when there is none.
uint64_t Splitter::NextAudioSync(uint64_t from) {
  const uint64_t size = window_->size();
  while (from < size) {
    size_t got;
    const uint8_t* p = window_->At(from, ByteWindow::kWindowBytes, &got);
    const auto* ff = static_cast<const uint8_t*>(std::memchr(p, 0xFF, got));
    if (!ff) {
      from += got;
      continue;
    }
    const uint64_t at = from + uint64_t(ff - p);
    uint32_t first, second;
    if (AudioFrameAt(at, &first) && (at + first >= size || AudioFrameAt(at + first, &second))) return at;
    // AudioFrameAt may have moved the window, so p is not used again and the bytes are requested
    // afresh.
    from = at + 1;
  }
  return size;
}

bool Splitter::NextAudioUnit(Unit* unit) {
  Walk* w = walk_.get();
  const uint64_t size = window_->size();
  uint32_t len = 0;
  if (w->pos < size && !AudioFrameAt(w->pos, &len)) {
    // Damaged bytes: on to the next frame header followed by another.
    w->discontinuity[kAudio] = true;
    w->pos = NextAudioSync(w->pos + 1);
    // Sets len for the frame just found, since the failed check above left no usable length.
    if (w->pos < size) AudioFrameAt(w->pos, &len);
  }
  if (w->pos >= size) return false;
  size_t got;
  const uint8_t* p = window_->At(w->pos, len, &got);
  // The last frame may be cut by the end of the file; what is there is still handed out.
  const size_t n = std::min<size_t>(got, len);
  unit->stream = kAudio;
  unit->bytes.assign(p, p + n);
  unit->hasTime = true;
  // Times follow from the number of frames handed out, not from the offset, so they run on without
  // a gap over skipped bytes.
  unit->time = w->audioFrame * audio_.frameSamples * kUnitsPerSecond / audio_.sampleRate;
  unit->syncPoint = true;
  unit->discontinuity = w->discontinuity[kAudio];
  unit->offset = w->pos;
  w->discontinuity[kAudio] = false;
  w->pos += n;
  ++w->audioFrame;
  return true;
}

bool Splitter::Next(Unit* unit) {
  switch (kind_) {
    case FileKind::kSystemStream:
    case FileKind::kProgramStream:
      return NextSystemUnit(unit);
    case FileKind::kVideoElementary:
      return NextVideoUnit(walk_.get(), unit);
    case FileKind::kAudioElementary:
      return NextAudioUnit(unit);
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Seeking.

void Splitter::Seek(REFERENCE_TIME time) {
  // Past either end is at that end: the arithmetic below stays in range.
  time = std::clamp<REFERENCE_TIME>(time, 0, std::max<REFERENCE_TIME>(duration_, 0) + kUnitsPerSecond);
  switch (kind_) {
    case FileKind::kSystemStream:
    case FileKind::kProgramStream:
      SeekSystem(time);
      break;
    case FileKind::kVideoElementary:
      SeekVideoElementary(time);
      break;
    case FileKind::kAudioElementary:
      SeekAudioElementary(time);
      break;
    default:
      break;
  }
}

// Reads the first stamp found within kProbeBytes of the offset, from the video stream if there is
// one, else from the audio. False means that no such stamp was met there.
bool Splitter::ProbeSystem(uint64_t offset, int64_t* ticks) {
  Walk w;
  w.pos = offset;
  w.lastTicks[kVideo] = w.lastTicks[kAudio] = EstimateTicks(offset);
  const int key = video_.present ? kVideo : kAudio;
  const uint8_t id = key == kVideo ? video_.streamId : audio_.streamId;
  Packet pk;
  while (w.pos < offset + kProbeBytes && NextPacket(&w, &pk)) {
    if (pk.code == id && pk.payloadKnown && pk.hasPts) {
      *ticks = UnwrapTicks(&w.lastTicks[key], pk.pts);
      return true;
    }
  }
  return false;
}

void Splitter::SeekSystem(REFERENCE_TIME time) {
  *walk_ = Walk{};
  walk_->pos = dataStart_;
  walk_->skipBefore[kVideo] = walk_->skipBefore[kAudio] = dataStart_;
  // Without stamps there is nothing to search by, so reading restarts at the beginning.
  if (!hasBase_) return;
  const int64_t target = FloorDiv(time * 9, 1000);
  // Bisect for a place about a second before the target.
  uint64_t lo = dataStart_, hi = window_->size();
  // lo is either the start of the data or a place whose stamp is at least a second before the
  // target. A probe that finds nothing lowers hi, so doubt leads to an earlier start. 64 MB take
  // eight halvings to reach the floor.
  while (hi - lo > kBisectionFloor) {
    const uint64_t mid = lo + (hi - lo) / 2;
    int64_t t;
    if (ProbeSystem(mid, &t) && t <= target - kTicksPerSecond) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // Read forward for the last I picture and audio unit at or before the
  // target; when the first ones found lie past it, start further back.
  struct Start {
    bool found = false;
    uint64_t offset = 0;
    int64_t ticks = 0;
  } start[kStreams], after[kStreams];
  uint64_t back = kProbeBytes;
  for (;;) {
    Walk w;
    w.pos = lo;
    w.lastTicks[kVideo] = w.lastTicks[kAudio] = EstimateTicks(lo);
    start[kVideo] = start[kAudio] = after[kVideo] = after[kAudio] = Start{};
    // An absent stream counts as finished, or the loop would read on for it.
    bool done[kStreams] = {!video_.present, !audio_.present};
    bool late = false;
    Packet pk;
    while (!(done[kVideo] && done[kAudio]) && w.pos < lo + kSeekScanBytes && NextPacket(&w, &pk)) {
      int s;
      if (video_.present && pk.code == video_.streamId) {
        s = kVideo;
      } else if (audio_.present && pk.code == audio_.streamId) {
        s = kAudio;
      } else {
        continue;
      }
      if (!pk.payloadKnown || !pk.hasPts) continue;
      // Unwrapped before the tests below, so that pictures which cannot be a start still keep
      // lastTicks current.
      const int64_t ticks = UnwrapTicks(&w.lastTicks[s], pk.pts);
      size_t at;
      if (s == kVideo && !FindVideoSync(pk.data, pk.payloadBytes, &at)) continue;
      if (done[s]) continue;
      if (ticks <= target) {
        // Overwritten by each later candidate, so the last one at or before the target remains.
        start[s] = {true, pk.offset, ticks};
      } else {
        done[s] = true;
        after[s] = {true, pk.offset, ticks};
        // The first candidate already lies past the target, so an earlier one may exist before lo.
        if (!start[s].found) late = true;
      }
    }
    if (late && lo > dataStart_) {
      // The steps back grow from 1 MB to 2, 4 and so on, and stop at the start of the data, where
      // the result is taken as it is.
      lo = lo - dataStart_ > back ? lo - back : dataStart_;
      back *= 2;
      continue;
    }
    break;
  }
  // A target before a stream's first unit starts it there.
  for (int s = 0; s < kStreams; ++s)
    if (!start[s].found) start[s] = after[s];
  uint64_t from = window_->size();
  for (const Start& s : start)
    if (s.found) from = std::min(from, s.offset);
  if (from == window_->size()) from = dataStart_;
  walk_->pos = from;
  for (int s = 0; s < kStreams; ++s) {
    // Reading begins at the earlier start. With video at 1000000 and audio at 1040000, audio
    // packets before 1040000 are dropped by NextSystemUnit.
    walk_->skipBefore[s] = start[s].found ? start[s].offset : from;
    walk_->lastTicks[s] = start[s].found ? start[s].ticks : EstimateTicks(from);
  }
  // The first stamps are measured from base_, so at the start of the data unwrapping must begin at
  // 0.
  if (from == dataStart_) walk_->lastTicks[kVideo] = walk_->lastTicks[kAudio] = 0;
  walk_->trimVideo = start[kVideo].found;
}

// Gives the frame number of the first readable group header within kProbeBytes of the offset,
// counted from the file's first group.
bool Splitter::ProbeVideo(uint64_t offset, int64_t* frame) {
  size_t got;
  const uint8_t* p = window_->At(offset, kProbeBytes, &got);
  for (size_t q = mp::FindStartCode(p, got, 0); q < got; q = mp::FindStartCode(p, got, q + 3)) {
    mp::GroupHeader g;
    if (p[q + 3] == mp::kGroupStartCode && mp::ReadGroupHeader(p + q, got - q, &g) == mp::kHeaderRead) {
      *frame = FramesOfTimeCode(g.timeCode) - firstGopFrames_;
      return true;
    }
  }
  return false;
}

void Splitter::SeekVideoElementary(REFERENCE_TIME time) {
  *walk_ = Walk{};
  walk_->pos = dataStart_;
  if (firstGopFrames_ < 0 || !video_.rate.num) return;
  const int64_t target = TimeToFrame(time);
  uint64_t lo = dataStart_, hi = window_->size();
  while (hi - lo > kBisectionFloor) {
    const uint64_t mid = lo + (hi - lo) / 2;
    int64_t f;
    if (ProbeVideo(mid, &f) && f <= target - int64_t(video_.rate.x1000 / 1000)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  uint64_t back = kProbeBytes;
  for (;;) {
    // Units from the first group header at or after lo.
    Walk w;
    w.pos = lo;
    // Away from the start of the data lo can fall inside a picture, and frame numbers are unknown
    // until a group header has been read.
    if (lo > dataStart_) {
      size_t got;
      const uint8_t* p = window_->At(lo, kProbeBytes, &got);
      size_t q = mp::FindStartCode(p, got, 0);
      while (q < got && p[q + 3] != mp::kGroupStartCode) q = mp::FindStartCode(p, got, q + 3);
      w.pos = lo + q;
    }
    bool found = false, late = false;
    Walk best;
    Unit unit;
    while (w.pos < lo + kSeekScanBytes) {
      // Copied first because NextVideoUnit advances the position and may change gopFrames; the
      // seek has to resume in front of the unit.
      const Walk before = w;
      if (!NextVideoUnit(&w, &unit)) break;
      if (!unit.syncPoint || !unit.hasTime) continue;
      if (unit.time <= time) {
        found = true;
        best = before;
      } else {
        late = !found;
        break;
      }
    }
    if (late && lo > dataStart_) {
      lo = lo - dataStart_ > back ? lo - back : dataStart_;
      back *= 2;
      continue;
    }
    if (found) {
      *walk_ = best;
      walk_->gopFrames = -1;  // read again from the unit's own group header
      // A unit without its own group header keeps the one before it.
      size_t got;
      const uint8_t* p = window_->At(best.pos, 64, &got);
      size_t q = mp::FindStartCode(p, got, 0);
      while (q < got && p[q + 3] != mp::kGroupStartCode && p[q + 3] != mp::kPictureStartCode)
        q = mp::FindStartCode(p, got, q + 3);
      // No group header comes before the unit's picture, so the number saved with the position is
      // needed to time it.
      if (q >= got || p[q + 3] != mp::kGroupStartCode) walk_->gopFrames = best.gopFrames;
    }
    // The saved walk had already read units and cleared its mark, so it is set again for the jump.
    walk_->discontinuity[kVideo] = true;
    return;
  }
}

void Splitter::SeekAudioElementary(REFERENCE_TIME time) {
  *walk_ = Walk{};
  walk_->pos = dataStart_;
  const int64_t frameUnits = int64_t(audio_.frameSamples) * kUnitsPerSecond;
  const auto frameTime = [&](int64_t k) { return k * frameUnits / audio_.sampleRate; };
  int64_t frame = std::max<int64_t>(0, FloorDiv(time * audio_.sampleRate, frameUnits));
  // Makes up for truncation as TimeToFrame does. At 44.1 kHz with 1152 samples frame 1 is at
  // 261224, which divides back to frame 0 without this.
  if (frameTime(frame + 1) <= time) ++frame;
  const int64_t last = std::max<int64_t>(0, duration_ * audio_.sampleRate / frameUnits - 1);
  frame = std::min(frame, last);
  // Frames of a constant rate follow each other at the average length;
  // the frame is the first header (followed by another) from just before
  // that place.
  const uint64_t estimate = dataStart_ + uint64_t(frame) * audio_.frameSamples / 8 * audio_.bitRate / audio_.sampleRate;
  // Padding makes real frame starts differ slightly from the average, so the search begins two
  // bytes early. The comparison keeps the subtraction from going below the start of the data.
  walk_->pos = NextAudioSync(estimate > dataStart_ + 2 ? estimate - 2 : dataStart_);
  // The number computed from the time is kept, so the first unit is stamped from it and not from
  // where the header was found.
  walk_->audioFrame = frame;
}

}  // namespace orv::splitter
