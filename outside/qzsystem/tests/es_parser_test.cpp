// The elementary stream parsers on streams written here header by header:
// access units and their time stamps for frame and field pictures,
// repeat_first_field, an open first GOP, the three audio layers with
// padding; the same whatever the runs; the faults they refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_es.h"
#include "video_es.h"

namespace qzs {
namespace {

// --- a writer of video headers (25 pictures/s: a field is 1800 ticks) -------

using Bytes = std::vector<uint8_t>;

// Packs fields most significant bit first, the order MPEG headers use. Put opens a new zero byte
// whenever bits is a multiple of 8, so a field may straddle bytes: 352 and 288 in 12 bits each
// give 16 01 20. Bits left over in the last byte stay 0.
struct BitWriter {
  Bytes out;
  int bits = 0;
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits % 8 == 0) out.push_back(0);
      out.back() |= ((value >> i) & 1) << (7 - bits % 8);
      ++bits;
    }
  }
};

void Code(Bytes& s, uint8_t code) { s.insert(s.end(), {0x00, 0x00, 0x01, code}); }

// The fields after the start code add up to 64 bits, and those of the extension to 48, so the
// header takes 12 bytes and the extension 10. The refusal test patches streams by these offsets: a
// field added or widened here moves them.
void SequenceHeader(Bytes& s, bool mpeg2, bool progressive) {
  Code(s, 0xB3);
  BitWriter w;
  w.Put(352, 12);
  w.Put(288, 12);
  w.Put(1, 4);      // aspect
  w.Put(3, 4);      // 25 pictures/s
  w.Put(2000, 18);  // 800 kbit/s
  w.Put(1, 1);
  w.Put(20, 10);    // VBV
  w.Put(0, 3);      // constrained, no matrices
  s.insert(s.end(), w.out.begin(), w.out.end());
  if (mpeg2) {
    Code(s, 0xB5);
    BitWriter e;
    e.Put(1, 4);     // sequence extension
    e.Put(0x48, 8);  // main profile, main level
    e.Put(progressive, 1);
    e.Put(1, 2);     // 4:2:0
    e.Put(0, 4);
    e.Put(0, 12);
    e.Put(1, 1);
    e.Put(0, 8);
    e.Put(0, 1);
    e.Put(0, 7);
    s.insert(s.end(), e.out.begin(), e.out.end());
  }
}

void Gop(Bytes& s) {
  Code(s, 0xB8);
  s.insert(s.end(), {0x00, 0x08, 0x00, 0x00});
}

struct Pic {
  char type;            // 'I', 'P', 'B'
  int tr = 0;
  int structure = 3;    // 1 top field, 2 bottom field, 3 frame
  bool tff = false, rff = false;
  bool gop = false;     // a GOP header before it
};

void Picture(Bytes& s, const Pic& p, bool mpeg2) {
  if (p.gop) Gop(s);
  Code(s, 0x00);
  BitWriter w;
  w.Put(p.tr, 10);
  w.Put(p.type == 'I' ? 1 : p.type == 'P' ? 2 : 3, 3);
  w.Put(0xFFFF, 16);
  w.Put(0, 3);
  s.insert(s.end(), w.out.begin(), w.out.end());
  if (mpeg2) {
    Code(s, 0xB5);
    // The fields make 39 bits, which the writer rounds up to 5 bytes with a zero bit.
    BitWriter e;
    e.Put(8, 4);  // picture coding extension
    e.Put(0xFFFF, 16);
    e.Put(0, 2);
    // After 4 + 16 + 2 bits this fills the low two bits of the third byte, offset 44 in the
    // refusal test's stream.
    e.Put(p.structure, 2);
    e.Put(p.tff, 1);
    e.Put(0, 5);  // frame_pred_frame_dct .. alternate_scan
    e.Put(p.rff, 1);
    e.Put(1, 1);  // chroma_420_type
    e.Put(1, 1);  // progressive_frame
    e.Put(0, 1);  // no composite display
    e.Put(0, 5);
    s.insert(s.end(), e.out.begin(), e.out.end());
  }
  Code(s, 0x01);  // one slice
  // 0x55 brings in no zero byte, so the slice data cannot imitate a start code.
  s.insert(s.end(), 40, 0x55);
}

// The first GOP header is written here, so Pic::gop is for a further one later in the stream.
Bytes VideoStream(const std::vector<Pic>& pictures, bool mpeg2, bool progressive = false) {
  Bytes s;
  SequenceHeader(s, mpeg2, progressive);
  Gop(s);
  for (const Pic& p : pictures) Picture(s, p, mpeg2);
  Code(s, 0xB7);
  return s;
}

// The equality lets a whole list of units from one run length be compared with that from another.
struct Unit {
  uint64_t start, stampAt;
  int64_t dts, pts;
  bool operator==(const Unit&) const = default;
};

// Call it after Finish: a picture's presentation time can depend on pictures that follow it, and a
// unit still without one fails the test here.
std::vector<Unit> Units(const StreamBuffer& sb) {
  std::vector<Unit> out;
  for (uint64_t id = sb.UnitBase(); id < sb.UnitCount(); ++id) {
    const AccessUnit& u = sb.Unit(id);
    EXPECT_TRUE(u.ptsKnown);
    out.push_back({u.start, u.stampAt, u.dts, u.pts});
  }
  return out;
}

// Parses in runs of `run` bytes (0: all at once) and finishes the stream.
template <class Parser>
std::vector<Unit> Parse(Parser parser, const Bytes& s, size_t run, bool& ok) {
  // The parser came in by value, so a caller's configured parser is unchanged and can be used
  // again.
  StreamBuffer sb;
  ok = true;
  const size_t step = run ? run : s.size();
  // Stops at the first refused run. The last run may be short: 10 bytes in runs of 7 go in as 7
  // and 3.
  for (size_t at = 0; at < s.size() && ok; at += step) ok = parser.Take(sb, s.data() + at, std::min(step, s.size() - at));
  // Finish runs after a refusal too, and the check below then still wants everything in the buffer
  // released for sending.
  parser.Finish(sb);
  EXPECT_EQ(sb.sendLimit, sb.End());
  return Units(sb);
}

TEST(VideoEs, TimeStampsFollowCodingOrderAndDisplayDurations) {
  constexpr int64_t F = 1800;  // one field at 25 pictures/s
  struct Case {
    const char* name;
    std::vector<Pic> pictures;
    bool mpeg2, progressive;
    // Listed in coding order, like the pictures. The first picture shown has time 0, and decoding
    // starts one frame (two fields) before it, hence the -2.
    std::vector<int64_t> dts, pts;  // in fields
  };
  // In the first case P with temporal reference 3 is decoded second, at 0, but shown after three
  // frames of two fields, at 6; B pictures are shown as they are decoded. With repeat_first_field
  // a frame lasts three fields, so the second picture moves from 2 to 3. In a progressive sequence
  // the two flags together show the frame three times, so the next one comes at 6.
  const Case cases[] = {
      {"I P B B P B B",
       {{'I', 0}, {'P', 3}, {'B', 1}, {'B', 2}, {'P', 6}, {'B', 4}, {'B', 5}},
       false, false,
       {-2, 0, 2, 4, 6, 8, 10},
       {0, 6, 2, 4, 12, 8, 10}},
      {"intra only", {{'I', 0}, {'I', 1}, {'I', 2}}, false, false, {-2, 0, 2}, {0, 2, 4}},
      {"an open first GOP",
       {{'I', 2}, {'B', 0}, {'B', 1}, {'P', 5}, {'B', 3}, {'B', 4}},
       true, false,
       {-2, 0, 2, 4, 6, 8},
       {4, 0, 2, 10, 6, 8}},
      {"field pictures",
       {{'I', 0, 1}, {'P', 0, 2}, {'P', 2, 1}, {'P', 2, 2}, {'B', 1, 1}, {'B', 1, 2}},
       true, false,
       {-2, -1, 0, 1, 2, 3},
       {0, 1, 4, 5, 2, 3}},
      {"repeat_first_field (3:2)",
       {{'I', 0, 3, true, true}, {'I', 1, 3, false, false}, {'I', 2, 3, false, true}, {'I', 3, 3, true, false}},
       true, false,
       {-2, 0, 3, 5},
       {0, 3, 5, 8}},
      {"progressive frame tripling",
       {{'I', 0, 3, true, true}, {'I', 1}},
       true, true,
       {-2, 0},
       {0, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes s = VideoStream(c.pictures, c.mpeg2, c.progressive);
    bool ok;
    const auto whole = Parse(VideoEs{}, s, 0, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(whole.size(), c.pictures.size());
    for (size_t k = 0; k < whole.size(); ++k) {
      EXPECT_EQ(whole[k].dts, c.dts[k] * F) << k;
      EXPECT_EQ(whole[k].pts, c.pts[k] * F) << k;
    }
    // The first unit begins with the sequence header; each other at its
    // picture (or the GOP header before it).
    EXPECT_EQ(whole[0].start, 0u);
    for (size_t k = 1; k < whole.size(); ++k) EXPECT_EQ(whole[k].start, whole[k].stampAt) << k;
    // Runs of 1 and 3 bytes are shorter than a start code, so each code is split between calls and
    // the parser has to carry its state across them.
    for (size_t run : {1, 3, 7}) {
      SCOPED_TRACE(run);
      EXPECT_EQ(Parse(VideoEs{}, s, run, ok), whole);
      EXPECT_TRUE(ok);
    }
  }
}

TEST(VideoEs, SkipsLeadingBytesAndRefusesWhatCannotBeParsed) {
  // MPEG-2 is needed here: the offsets below count the sequence extension.
  const Bytes good = VideoStream({{'I', 0}, {'P', 1}}, true);
  struct Case {
    const char* name;
    Bytes stream;
    bool ok;
    size_t units;
  };
  // Inserting at 0 puts bytes before the sequence header, where even a pack start code is skipped;
  // at 30, past that header, the same code is an error. The leading case ends in 00 00 01, so its
  // code byte is also the first zero of the real header, which the parser must still find.
  auto with = [&](size_t at, Bytes insert) {
    Bytes s = good;
    s.insert(s.begin() + static_cast<ptrdiff_t>(at), insert.begin(), insert.end());
    return s;
  };
  auto patched = [&](size_t at, uint8_t value) {
    Bytes s = good;
    s[at] = value;
    return s;
  };
  // Offsets in `good`: sequence header 0, extension 12, GOP 22, picture 30.
  const Case cases[] = {
      {"leading junk and a cut start code", with(0, {0x47, 0x00, 0x00, 0x01, 0xBA, 0x00, 0x00, 0x01}), true, 2},
      {"a pack start code inside", with(30, {0x00, 0x00, 0x01, 0xBA}), false, 0},
      {"a reserved start code", with(30, {0x00, 0x00, 0x01, 0xB0}), false, 0},
      {"picture type 0", patched(35, 0x00), false, 0},
      {"field structure 0", patched(44, 0x00), false, 0},
      {"frame rate code 0", patched(7, 0x10), false, 0},
      {"no sequence header at all", Bytes(good.begin() + 22, good.end()), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok;
    const auto units = Parse(VideoEs{}, c.stream, 0, ok);
    EXPECT_EQ(ok, c.ok);
    // Units found before a refusal are not part of the promise, so their number is left unchecked.
    if (c.ok) {
      EXPECT_EQ(units.size(), c.units);
    }
  }
}

// --- audio ---------------------------------------------------------------

Bytes AudioFrames(int layerBits, int rateIndex, int frequencyIndex, const std::vector<int>& padding, size_t bytes[]) {
  Bytes s;
  for (size_t k = 0; k < padding.size(); ++k) {
    const size_t at = s.size();
    // Layer bits 2 give FD: sync, MPEG-1, Layer II and no CRC. Rate index 10 with frequency index
    // 1 gives A4, or A6 with padding.
    s.insert(s.end(), {0xFF, uint8_t(0xF8 | (layerBits << 1) | 1),
                       uint8_t((rateIndex << 4) | (frequencyIndex << 2) | (padding[k] << 1)), 0x04});
    // The size includes the 4 header bytes. The filler 0x33 cannot look like a sync word.
    s.resize(at + bytes[padding[k]], 0x33);
  }
  return s;
}

TEST(AudioEs, FramesOfEveryLayerWithPadding) {
  struct Case {
    const char* name;
    uint32_t layer;
    int layerBits, rateIndex, frequencyIndex;
    size_t bytes[2];    // a frame without and with the padding slot
    int64_t frameTicks;  // 90 kHz, exact for these rates
    int64_t ticksNum, ticksDen;
  };
  const Case cases[] = {
      {"Layer I, 44.1 kHz, 32 kbit/s", 1, 3, 1, 0, {32, 36}, 0, 384 * 90000, 44100},
      {"Layer II, 48 kHz, 192 kbit/s", 2, 2, 10, 1, {576, 577}, 2160, 0, 0},
      {"Layer III, 32 kHz, 32 kbit/s", 3, 1, 1, 2, {144, 145}, 3240, 0, 0},
  };
  // Has all four successions of padded and unpadded frames, so a length taken from the wrong
  // header shows up.
  const std::vector<int> padding = {0, 1, 0, 0, 1, 1, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t bytes[2] = {c.bytes[0], c.bytes[1]};
    const Bytes s = AudioFrames(c.layerBits, c.rateIndex, c.frequencyIndex, padding, bytes);
    for (size_t run : {size_t(0), size_t(1), size_t(5)}) {
      SCOPED_TRACE(run);
      AudioEs parser;
      parser.Expect(c.layer, c.frequencyIndex);
      bool ok;
      const auto units = Parse(parser, s, run, ok);
      ASSERT_TRUE(ok);
      ASSERT_EQ(units.size(), padding.size());
      uint64_t at = 0;
      for (size_t k = 0; k < units.size(); ++k) {
        EXPECT_EQ(units[k].start, at);
        // Rounds down from the frame number, not frame by frame: frame 2 is at 1567, where adding
        // 783 twice would give 1566.
        const int64_t pts = c.frameTicks ? int64_t(k) * c.frameTicks : int64_t(k) * c.ticksNum / c.ticksDen;
        EXPECT_EQ(units[k].pts, pts);
        at += bytes[padding[k]];
      }
    }
  }
}

TEST(AudioEs, SyncsOnTheFormatsHeaderAndRefusesABrokenChain) {
  size_t bytes[2] = {576, 577};
  const Bytes frames = AudioFrames(2, 10, 1, {0, 0, 0}, bytes);
  struct Case {
    const char* name;
    Bytes stream;
    uint32_t layer, frequency;
    bool ok;
    size_t units;
  };
  Bytes junkFirst = {0x00, 0xFF, 0xFD, 0xB0, 0x04, 0xFF};  // a 44.1 kHz header, then a cut one
  junkFirst.insert(junkFirst.end(), frames.begin(), frames.end());
  Bytes broken = frames;
  // The third frame starts at 1152, so the chain breaks after two good frames, once the parser has
  // synced.
  broken[576 * 2 + 1] = 0xF3;  // Layer III in the third header
  // Leaves 476 of the last frame's 576 bytes; Finish must still count it as a unit.
  Bytes truncated(frames.begin(), frames.end() - 100);
  const Case cases[] = {
      {"leading bytes and a header of another rate", junkFirst, 2, 1, true, 3},
      {"a layer change", broken, 2, 1, false, 0},
      {"a cut last frame stays with it", truncated, 2, 1, true, 3},
      {"a stream of another layer never syncs", frames, 3, 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioEs parser;
    parser.Expect(c.layer, c.frequency);
    bool ok;
    const auto units = Parse(parser, c.stream, 0, ok);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(units.size(), c.units);
    }
  }
}

}  // namespace
}  // namespace qzs
