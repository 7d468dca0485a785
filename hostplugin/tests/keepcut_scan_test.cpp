// The elementary-stream scanners on byte fixtures written here and on an
// audio stream ffmpeg writes.
#include "hostplugin/keepcut/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "peers.h"

namespace {

using Bytes = std::vector<BYTE>;
using namespace hox;

// Taking ints lets one braced list mix characters, shifts and hex values without narrowing errors;
// each value is cut to its low eight bits in the loop.
void Append(Bytes& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(BYTE(b));
}

// A sequence header of 352 x 288, aspect 2, frame-rate code 3, bit rate
// value 2500 (1 000 000 bit/s), VBV size value 20, constrained flag 1.
Bytes SequenceHeader() {
  Bytes b;
  // After the start code, 0x16 0x01 0x20 packs two 12-bit sizes, 0x160 = 352 and 0x120 = 288. The
  // 18-bit rate is 0x0271 followed by two zero bits, 625 * 4 = 2500. A marker bit follows, then
  // the ten VBV bits, whose last five are the top of 0xA4 (10100 = 20); bit 2 of 0xA4 is the
  // constrained flag.
  Append(b, {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x23, 0x02, 0x71, 0x20, 0xA4});
  return b;
}
// Eight bytes in all: a zero time code with its marker bit (0x08) set, then the closed-group flag
// (0x40).
void AddGop(Bytes& out) { Append(out, {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x40}); }
// The temporal reference has ten bits: the upper eight fill one byte, the lower two lead the next,
// and the three type bits follow them. Reference 1 with type 2 gives 0x00 0x50. Types are 1 for I,
// 2 for P and 3 for B.
void AddPicture(Bytes& out, int temporalReference, int type) {
  Append(out, {0, 0, 1, 0, temporalReference >> 2, (temporalReference & 3) << 6 | type << 3, 0xFF, 0xF8});
}
// The payload counts up from 0x55, so it holds no zero byte, and thus no false start code, as long
// as it stays within 171 bytes.
void AddSlice(Bytes& out, int bytes) {
  Append(out, {0, 0, 1, 1});
  for (int i = 0; i < bytes; ++i) out.push_back(BYTE(0x55 + i));
}

// Two groups of pictures with slices, extension and user data start codes
// between them, and a sequence end.
Bytes VideoFixture() {
  Bytes v = SequenceHeader();
  Append(v, {0, 0, 1, 0xB2, 'u', 's', 'e', 'r'});
  AddGop(v);
  for (int i = 0; i < 3; ++i) {
    AddPicture(v, i, i == 0 ? 1 : 3);
    // Slices of 9, 10 and 11 bytes shift the following start codes to different alignments.
    AddSlice(v, 9 + i);
  }
  Bytes s = SequenceHeader();
  v.insert(v.end(), s.begin(), s.end());
  Append(v, {0, 0, 1, 0xB5, 0x14, 0x8A});
  AddGop(v);
  AddPicture(v, 0, 1);
  AddSlice(v, 3);
  AddPicture(v, 1, 2);
  // The last picture has no slice, so its header runs straight into the sequence end code. The
  // totals to expect are 2 sequence headers, 2 group headers and 3 + 2 pictures.
  Append(v, {0, 0, 1, 0xB7});
  return v;
}

struct Counts {
  DWORD sequences = 0, gops = 0, pictures = 0;
  bool operator==(const Counts&) const = default;
};
// A scan table holds the counts of one call only, so they have to be summed after each piece to
// compare different splits.
void Add(Counts& c, const VideoScanTable& t) {
  c.sequences += t.sequenceHeaders;
  c.gops += t.gopHeaders;
  c.pictures += t.pictures;
}

// The cuts are ascending offsets into the data, and n of them make n + 1 pieces. Two equal
// offsets, or a cut at either end, give an empty piece, which the scanner has to accept without
// changing the totals.
Counts ScanInPieces(const Bytes& v, const std::vector<size_t>& cuts) {
  VideoScanner s{};
  // The reset comes before the first piece and takes no data.
  ScanVideoStartCodes(s, nullptr, 0, SCAN_RESET);
  Counts c;
  size_t from = 0;
  for (size_t cut : cuts) {
    ScanVideoStartCodes(s, v.data() + from, int32_t(cut - from), SCAN_PIECE);
    Add(c, s.table);
    from = cut;
  }
  ScanVideoStartCodes(s, v.data() + from, int32_t(v.size() - from), SCAN_PIECE);
  Add(c, s.table);
  // What stays carried is at most four bytes and holds no start code.
  EXPECT_LE(s.state.carried, kScanCarryBytes);
  return c;
}

TEST(VideoScanner, CountsTheSameWhereverThePieceIsSplit) {
  const Bytes v = VideoFixture();
  const Counts whole = ScanInPieces(v, {});
  EXPECT_EQ(whole.sequences, 2u);
  EXPECT_EQ(whole.gops, 2u);
  EXPECT_EQ(whole.pictures, 5u);
  // The loop includes 0 and the full size, so an empty first piece and an empty last piece are
  // tried along with a cut inside each start code.
  for (size_t cut = 0; cut <= v.size(); ++cut) EXPECT_EQ(ScanInPieces(v, {cut}), whole) << "split at " << cut;
  // Pieces of one to five bytes each.
  for (size_t step = 1; step <= 5; ++step) {
    std::vector<size_t> cuts;
    for (size_t at = step; at < v.size(); at += step) cuts.push_back(at);
    EXPECT_EQ(ScanInPieces(v, cuts), whole) << "pieces of " << step;
  }
}

TEST(VideoScanner, ASequenceHeaderSplitTwoAndTwoIsCountedWithItsFieldsInTheSecondCall) {
  Bytes v = SequenceHeader();
  AddGop(v);
  VideoScanner s{};
  ScanVideoStartCodes(s, nullptr, 0, SCAN_RESET);
  // The three 0xAA bytes must not end up in the kept header; only the two zeros belong to the
  // start code that the next piece completes.
  Bytes first = {0xAA, 0xAA, 0xAA, 0, 0};
  ScanVideoStartCodes(s, first.data(), int32_t(first.size()), SCAN_PIECE);
  // Two zeros may be the beginning of any start code, so nothing can be counted yet.
  EXPECT_EQ(s.table.sequenceHeaders, 0u);
  // This piece starts with the 1 and 0xB3 of the start code, the two bytes after the zeros already
  // handed over.
  ScanVideoStartCodes(s, v.data() + 2, int32_t(v.size() - 2), SCAN_PIECE);
  EXPECT_EQ(s.table.sequenceHeaders, 1u);
  EXPECT_EQ(s.table.straddle, 1u);
  const SequenceHeaderFields& f = s.table.sequence;
  EXPECT_EQ(f.horizontalSize, 352u);
  EXPECT_EQ(f.verticalSize, 288u);
  EXPECT_EQ(f.aspectRatio, 2u);
  EXPECT_EQ(f.frameRateCode, 3u);
  EXPECT_EQ(f.bitRateValue, 2500u);
  EXPECT_EQ(f.vbvBufferSizeValue, 20u);
  EXPECT_EQ(f.constrainedParameters, 1u);
  // The kept header runs from the carried start code to the GOP header.
  ASSERT_EQ(s.state.keptLength, 12u);
  EXPECT_EQ(0, std::memcmp(s.state.keptHeader, v.data(), 12));
}

TEST(VideoScanner, ASplitGopStartCodeStraddlesOnlyAfterASequenceHeader) {
  struct Case {
    const char* name;
    Bytes before;  // ends with the first two bytes of the GOP start code
    // The group header is counted once in both cases; only the straddle count depends on what came
    // before it.
    DWORD straddle;
  };
  Bytes afterSequence = SequenceHeader();
  Append(afterSequence, {0, 0});
  Bytes afterPicture;
  AddPicture(afterPicture, 0, 1);
  AddSlice(afterPicture, 4);
  Append(afterPicture, {0, 0});
  const Case cases[] = {{"after a sequence header", afterSequence, 1}, {"after a picture", afterPicture, 0}};
  for (const Case& c : cases) {
    VideoScanner s{};
    ScanVideoStartCodes(s, nullptr, 0, SCAN_RESET);
    ScanVideoStartCodes(s, c.before.data(), int32_t(c.before.size()), SCAN_PIECE);
    const Bytes rest = {1, 0xB8, 0, 8, 0, 0x40};
    ScanVideoStartCodes(s, rest.data(), int32_t(rest.size()), SCAN_PIECE);
    EXPECT_EQ(s.table.gopHeaders, 1u) << c.name;
    EXPECT_EQ(s.table.straddle, c.straddle) << c.name;
  }
}

// One or two bytes after the start code are enough to count the picture at once. Nothing may then
// be carried, or the next piece would count it again. A piece that ends right after the start code
// is treated differently, as the next test shows.
TEST(VideoScanner, APictureStartCodeInTheLastFiveOrSixBytesIsCountedAndNothingCarried) {
  for (int tail : {5, 6}) {
    Bytes v;
    AddSlice(v, 7);
    Append(v, {0, 0, 1, 0, 0x40});
    if (tail == 6) v.push_back(0x08);
    VideoScanner s{};
    ScanVideoStartCodes(s, nullptr, 0, SCAN_RESET);
    ScanVideoStartCodes(s, v.data(), int32_t(v.size()), SCAN_PIECE);
    EXPECT_EQ(s.table.pictures, 1u) << tail;
    EXPECT_EQ(s.state.carried, 0u) << tail;
  }
}

TEST(VideoScanner, ShortPiecesAreCarriedWholeAndCountedWhenCompleted) {
  VideoScanner s{};
  ScanVideoStartCodes(s, nullptr, 0, SCAN_RESET);
  const Bytes code = {0, 0, 1, 0};
  ScanVideoStartCodes(s, code.data(), 4, SCAN_PIECE);
  EXPECT_EQ(s.table.pictures, 0u);
  // The four bytes are a complete picture start code, yet without a byte after it the scanner
  // holds it back and leaves the count to the next call.
  EXPECT_EQ(s.state.carried, 4u);
  const Bytes rest = {0x00, 0x08, 0xFF};
  ScanVideoStartCodes(s, rest.data(), 3, SCAN_PIECE);
  EXPECT_EQ(s.table.pictures, 1u);
  EXPECT_EQ(s.table.straddle, 1u);
}

TEST(VideoScanner, KeepsTheFirstSequenceHeaderThatEndsInItsPiece) {
  struct Case {
    const char* name;
    int extensionBytes;  // between the header and the GOP header
    bool gopInFirstPiece;
    // Expected values after both pieces: whether a header was taken, and its length. The length is
    // 12 header bytes, 4 of the extension start code and the extension's bytes, so 36 for an
    // extension of 20. A header too long to keep still sets the flag, with length 0.
    DWORD kept, length;
  };
  const Case cases[] = {
      {"GOP header in the piece", 20, true, 1, 12 + 4 + 20},
      {"too long to keep", 300, true, 1, 0},
      {"GOP header in the next piece: the second header is kept", 20, false, 1, 12 + 4 + 20},
  };
  for (const Case& c : cases) {
    Bytes head = SequenceHeader();
    Append(head, {0, 0, 1, 0xB5});
    for (int i = 0; i < c.extensionBytes; ++i) head.push_back(0x11);
    Bytes first = head, second;
    if (c.gopInFirstPiece) {
      AddGop(first);
    } else {
      AddGop(second);
    }
    AddPicture(second, 0, 1);
    Bytes again = head;
    // 0xA4 becomes 0xA0, which clears the constrained flag. Without a difference the comparison
    // below could not tell which of the two headers was kept.
    again[11] = 0xA0;  // the second header differs in its last byte
    second.insert(second.end(), again.begin(), again.end());
    AddGop(second);
    VideoScanner s{};
    ScanVideoStartCodes(s, nullptr, 0, SCAN_RESET);
    ScanVideoStartCodes(s, first.data(), int32_t(first.size()), SCAN_PIECE);
    ScanVideoStartCodes(s, second.data(), int32_t(second.size()), SCAN_PIECE);
    EXPECT_EQ(s.state.headerKept, c.kept) << c.name;
    // A wrong length ends the test here, before the comparison reads that many bytes.
    ASSERT_EQ(s.state.keptLength, c.length) << c.name;
    const Bytes& expected = c.gopInFirstPiece ? head : again;
    if (c.length) {
      EXPECT_EQ(0, std::memcmp(s.state.keptHeader, expected.data(), c.length)) << c.name;
    }
  }
}

TEST(VideoScanner, ReadSequenceHeaderFieldsNeedsTheWholeHeader) {
  const Bytes h = SequenceHeader();
  SequenceHeaderFields f{};
  // The 7 is a mark: it has to survive both failing calls, which shows that a refused header
  // leaves the caller's fields alone.
  f.horizontalSize = 7;
  // Eleven bytes are one short of the fixed part of the header.
  EXPECT_EQ(ReadSequenceHeaderFields(h.data(), 11, &f), 0u);
  Bytes gop;
  AddGop(gop);
  // Padded to 12 bytes, the group header is long enough and can only be refused for its start
  // code.
  gop.resize(12);
  EXPECT_EQ(ReadSequenceHeaderFields(gop.data(), 12, &f), 0u);
  EXPECT_EQ(f.horizontalSize, 7u);
  EXPECT_EQ(ReadSequenceHeaderFields(h.data(), 12, &f), 1u);
  EXPECT_EQ(f.horizontalSize, 352u);
}

TEST(Scanners, ADisabledScannerClearsItsTableAndScansNothing) {
  Bytes v = VideoFixture();
  VideoScanner vs{};
  ScanVideoStartCodes(vs, nullptr, 0, SCAN_RESET);
  ScanVideoStartCodes(vs, v.data(), int32_t(v.size()), SCAN_PIECE);
  // The counts must be non-zero first, or the zeros checked after the disabling would prove
  // nothing.
  ASSERT_NE(vs.table.pictures, 0u);
  EXPECT_EQ(ScanVideoStartCodes(vs, nullptr, 0, SCAN_DISABLE), 0u);
  EXPECT_EQ(ScanVideoStartCodes(vs, v.data(), int32_t(v.size()), SCAN_PIECE), 0u);
  EXPECT_EQ(vs.table.pictures, 0u);
  EXPECT_EQ(vs.table.sequenceHeaders, 0u);

  AudioScanner as{};
  ScanAudioFrames(as, nullptr, 0, SCAN_RESET);
  Bytes a = {0xFF, 0xFD, 0xA0, 0x04};
  a.resize(732 * 2);
  a[732] = 0xFF, a[733] = 0xFD, a[734] = 0xA0, a[735] = 0x04;
  ScanAudioFrames(as, a.data(), int32_t(a.size()), SCAN_PIECE);
  ASSERT_NE(as.table.frameCount, 0u);
  EXPECT_EQ(ScanAudioFrames(as, nullptr, 0, SCAN_DISABLE), 0u);
  EXPECT_EQ(ScanAudioFrames(as, a.data(), int32_t(a.size()), SCAN_PIECE), 0u);
  EXPECT_EQ(as.table.frameCount, 0u);
  EXPECT_EQ(as.table.headerWord, 0u);
}

// Layer II frame headers: bit-rate index, sampling index, padding, mode.
Bytes Layer2Header(int rateIndex, int samplingIndex, int padding, int mode) {
  // 0xFD marks Layer II without a CRC, and 0x04 is the original flag. Rate index 11 with the other
  // arguments 0 gives FF FD B0 04.
  return {0xFF, 0xFD, BYTE(rateIndex << 4 | samplingIndex << 2 | padding << 1), BYTE(mode << 6 | 0x04)};
}
// These are positions in the header's bit-rate and sampling-rate tables, not the rates themselves.
constexpr int k224 = 11, k192 = 10, k44100 = 0, k48000 = 1;

// Layer II frames at 224 kbit/s and 44.1 kHz: 731 bytes, 732 with the
// padding slot (in the frames listed); the modes alternate. `starts` gets
// the frames' offsets.
Bytes Layer2Frames(int frames, std::vector<int> padded = {}, std::vector<size_t>* starts = nullptr) {
  Bytes out;
  for (int i = 0; i < frames; ++i) {
    const bool pad = std::find(padded.begin(), padded.end(), i) != padded.end();
    if (starts) starts->push_back(out.size());
    const Bytes h = Layer2Header(k224, k44100, pad, i % 2);
    out.insert(out.end(), h.begin(), h.end());
    // The exact size is 144 * 224000 / 44100 = 731.4 bytes. The four header bytes are already
    // written, so 727 or 728 of filler follow; 0x3C cannot be taken for the 0xFF that begins a
    // header.
    out.resize(out.size() + 731 - 4 + (pad ? 1 : 0), 0x3C);
  }
  return out;
}

TEST(AudioScanner, FrameSizesOfTheBitRateTables) {
  struct Case {
    // The layer is the raw header code, which runs backwards: 3 is Layer I, 2 is Layer II and 1 is
    // Layer III. Sizes that are not whole are rounded up, 731.4 to 732, so the result equals a
    // padded frame.
    DWORD layer, rate, sampling, bytes;
  };
  const Case cases[] = {
      {2, k224, k44100, 732}, {2, k224, k48000, 672}, {2, k192, k48000, 576},
      {3, 12, k44100, 418},  // Layer I 384 kbit/s: 384 x 384000 / 44100 / 8
      {1, 9, 2, 576},        // Layer III 128 kbit/s at 32 kHz
      {2, 0, k44100, 0},     // free format
      {2, 15, k44100, 0},    // forbidden index
      {0, k224, k44100, 0},  // reserved layer
      {2, k224, 3, 732},     // the reserved sampling index is sized at 44.1 kHz
  };
  for (const Case& c : cases) {
    AudioHeaderFields f{};
    f.layerCode = c.layer;
    f.bitRateIndex = c.rate;
    f.samplingIndex = c.sampling;
    EXPECT_EQ(CalcAudioFrameSize(f), c.bytes) << c.layer << " " << c.rate << " " << c.sampling;
  }
}

TEST(AudioScanner, HeaderFieldsAndTheSameStreamRule) {
  AudioSyncState sync{};
  const DWORD reference = WordAt(Layer2Header(k224, k44100, 0, 0).data());
  // With no reference stored yet, a well-formed header passes as the same stream, while a word
  // without the sync bits does not.
  EXPECT_EQ(IsSameAudioHeader(sync, reference), 1u);
  EXPECT_EQ(IsSameAudioHeader(sync, 0x12345678), 0u);
  ASSERT_EQ(ParseAudioHeader(reference, &sync.reference), 1u);
  EXPECT_EQ(sync.reference.layerCode, 2u);
  EXPECT_EQ(sync.reference.bitRateIndex, DWORD(k224));
  EXPECT_EQ(sync.reference.maskedWord, reference & 0xF3FCFFFF);
  struct Case {
    const char* name;
    Bytes header;
    DWORD same;
  };
  const Case cases[] = {
      {"padding and joint stereo", Layer2Header(k224, k44100, 1, 1), 1},
      {"other mode extension and copyright", {0xFF, 0xFD, 0xB0, 0x3C}, 1},
      {"other bit rate", Layer2Header(k192, k44100, 0, 0), 0},
      {"other sampling rate", Layer2Header(k224, k48000, 0, 0), 0},
      {"CRC protected", {0xFF, 0xFC, 0xB0, 0x04}, 0},
      {"emphasis", {0xFF, 0xFD, 0xB0, 0x05}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSameAudioHeader(sync, WordAt(c.header.data())), c.same) << c.name;
  AudioHeaderFields untouched{};
  // A mode has two bits, so 9 can only be the value set here and shows that the failed parse wrote
  // nothing.
  untouched.mode = 9;
  EXPECT_EQ(ParseAudioHeader(0x00FDB0FF, &untouched), 0u);
  EXPECT_EQ(untouched.mode, 9u);
}

TEST(AudioScanner, StaysInSyncAcrossPaddedFramesInPiecesSplitAnywhere) {
  const Bytes a = Layer2Frames(12, {1, 2, 5, 9});
  // Steps of 7 do not divide the 731-byte frame, so the cuts wander through headers and filler;
  // the first cut leaves the first piece empty.
  for (size_t cut = 0; cut <= a.size(); cut += 7) {
    AudioScanner s{};
    ScanAudioFrames(s, nullptr, 0, SCAN_RESET);
    DWORD frames = 0;
    ASSERT_EQ(ScanAudioFrames(s, a.data(), int32_t(cut), SCAN_PIECE), SCAN_OK) << cut;
    frames += s.table.frameCount;
    ASSERT_EQ(ScanAudioFrames(s, a.data() + cut, int32_t(a.size() - cut), SCAN_PIECE), SCAN_OK) << cut;
    frames += s.table.frameCount;
    EXPECT_EQ(frames, 12u) << cut;
    // The stored size is the rounded-up 732, though eight of the twelve frames have 731 bytes, so
    // the scanner has to find the next header one byte early as well.
    EXPECT_EQ(s.sync.frameSize, 732u);
  }
}

TEST(AudioScanner, AHeaderSplitOneAndThreeIsAcceptedWithTheCarriedFlag) {
  std::vector<size_t> starts;
  const Bytes a = Layer2Frames(3, {}, &starts);
  AudioScanner s{};
  ScanAudioFrames(s, nullptr, 0, SCAN_RESET);
  const size_t cut = starts[1] + 1;  // one byte of the second header
  ScanAudioFrames(s, a.data(), int32_t(cut), SCAN_PIECE);
  EXPECT_EQ(s.table.frameCount, 1u);
  EXPECT_EQ(s.table.carriedFlag, 0u);
  ScanAudioFrames(s, a.data() + cut, int32_t(a.size() - cut), SCAN_PIECE);
  EXPECT_GE(s.table.frameCount, 1u);
  EXPECT_EQ(s.table.carriedFlag, 1u);
}

TEST(AudioScanner, TheFifthDeviatingHeaderAndALostSyncEndTheScan) {
  // Frames at 224 kbit/s whose headers from the second on say 192 kbit/s,
  // each at the place a 224 kbit/s frame would end.
  std::vector<size_t> starts;
  Bytes deviating = Layer2Frames(8, {}, &starts);
  // Only the third byte changes, from 0xB0 to 0xA0. Sync and layer stay valid, so these count as
  // deviating headers and not as lost sync.
  for (int i = 1; i < 8; ++i) deviating[starts[size_t(i)] + 2] = BYTE(k192 << 4);
  AudioScanner s{};
  ScanAudioFrames(s, nullptr, 0, SCAN_RESET);
  EXPECT_EQ(ScanAudioFrames(s, deviating.data(), int32_t(deviating.size()), SCAN_PIECE), SCAN_DEVIATING_HEADERS);
  // Four deviating headers are tolerated and counted as frames; the fifth ends the scan and is not
  // counted.
  EXPECT_EQ(s.table.frameCount, 5u);  // the first and four deviating ones

  // Three frames, then bytes without a header.
  Bytes lost = Layer2Frames(3);
  lost.resize(lost.size() + 4 * 732, 0x3C);
  // The reset makes the scanner usable again after the error, so the deviations of the first
  // stream do not count against this one.
  ScanAudioFrames(s, nullptr, 0, SCAN_RESET);
  EXPECT_EQ(ScanAudioFrames(s, lost.data(), int32_t(lost.size()), SCAN_PIECE), SCAN_SYNC_LOST);
  EXPECT_EQ(s.table.frameCount, 3u);
}

TEST(AudioScanner, AReferenceStoredAfterTheResetFiltersTheFirstHeader) {
  // Layer I words before the Layer II frames are passed over once the
  // caller's reference names Layer II.
  Bytes a = {0xFF, 0xFF, 0x90, 0x00, 0x3C};
  const Bytes frames = Layer2Frames(3);
  a.insert(a.end(), frames.begin(), frames.end());
  AudioScanner s{};
  ScanAudioFrames(s, nullptr, 0, SCAN_RESET);
  // This has to follow the reset and precede the first piece. The reference says 192 kbit/s while
  // the frames have 224, so a different bit rate does not keep the first header from being
  // accepted.
  ParseAudioHeader(WordAt(Layer2Header(k192, k44100, 0, 0).data()), &s.sync.reference);
  ASSERT_EQ(ScanAudioFrames(s, a.data(), int32_t(a.size()), SCAN_PIECE), SCAN_OK);
  EXPECT_EQ(s.table.frameCount, 3u);
  // The first accepted header replaced the caller's reference.
  EXPECT_EQ(s.sync.reference.bitRateIndex, DWORD(k224));
  EXPECT_EQ(s.sync.frameSize, 732u);
}

TEST(AudioScanner, FollowsAnFfmpegLayerTwoStreamToItsEnd) {
  orv::test::TempDir dir("hoxscan");
  const auto file = dir / "a.mp2";
  orv::test::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "20", "-ac", "2", "-c:a",
                     "mp2", "-b:a", "224k", file});
  const auto probe = orv::test::Probe(file);
  const std::vector<uint8_t> bytes = orv::test::ReadFile(file);
  // Pieces of changing sizes, as packets would cut them.
  const Bytes a(bytes.begin(), bytes.end());
  AudioScanner s{};
  ScanAudioFrames(s, nullptr, 0, SCAN_RESET);
  DWORD frames = 0;
  size_t at = 0;
  // The sizes run 1, 8, 57, 400, 762 and so on. The + 1 keeps a piece from being empty, which
  // would stop the loop from advancing, and none is longer than 2039 bytes, under three frames.
  for (size_t piece = 1; at < a.size(); piece = piece * 7 % 2039 + 1) {
    const size_t n = std::min(piece, a.size() - at);
    ASSERT_EQ(ScanAudioFrames(s, a.data() + at, int32_t(n), SCAN_PIECE), SCAN_OK) << "at " << at;
    frames += s.table.frameCount;
    at += n;
  }
  // The probe reports one packet per Layer II frame, so a frame missed or counted twice at a cut
  // would show here.
  EXPECT_EQ(int64_t(frames), probe.Audio().packets);
  EXPECT_EQ(s.sync.frameSize, 732u);
}

}  // namespace
