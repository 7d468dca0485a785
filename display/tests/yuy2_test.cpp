// The YUY2 conversions of every processor class, portable and SSE2, against
// the test's own model: the rows they write, the rows and pad bytes they
// leave, and the arithmetic that tells the classes apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/convert/convert.h"
#include "display/tests/model.h"
#include "win32/system.h"

using namespace disp;

namespace {

constexpr uint8_t kUntouched = 0xEE;
constexpr uint32_t kPitchPad = 24;

model::Rounding RoundingOf(CpuClass c) { return c == kCpuMmx ? model::kDown : model::kUp; }

// A destination of h rows with pad bytes after each row's 2w bytes.
struct Destination {
  uint32_t w, h, pitch;
  std::vector<uint8_t> bytes;
  Destination(uint32_t w_, uint32_t h_) : w(w_), h(h_), pitch(2 * w_ + kPitchPad), bytes(size_t(pitch) * h_, kUntouched) {}
  uint8_t* data() { return bytes.data(); }
  std::vector<uint8_t> Row(uint32_t r) const {
    return {bytes.begin() + size_t(r) * pitch, bytes.begin() + size_t(r) * pitch + 2 * w};
  }
  // Rows of `want` hold its bytes; every other byte is untouched.
  void Expect(const model::Rows& want, const std::string& what) const {
    for (uint32_t r = 0; r < h; ++r) {
      const auto it = want.find(r);
      for (uint32_t x = 0; x < pitch; ++x) {
        const uint8_t got = bytes[size_t(r) * pitch + x];
        const bool written = it != want.end() && x < it->second.size();
        const uint8_t expected = written ? it->second[x] : kUntouched;
        ASSERT_EQ(int(got), int(expected)) << what << ": row " << r << " byte " << x
                                           << (written ? "" : " (not to be written)");
      }
    }
  }
};

struct Member {
  CpuClass cpuClass;
  bool sse2;
  Yuy2Conversions k;
  std::string Name() const {
    static const char* names[] = {"MMX", "3DNow!", "integer SSE"};
    return std::string(names[cpuClass]) + (sse2 ? " SSE2" : " portable");
  }
};

std::vector<Member> AllMembers() {
  std::vector<Member> m;
  for (int c = 0; c < kCpuClasses; ++c)
    for (bool sse2 : {false, true}) {
      Member x{CpuClass(c), sse2, {}};
      InitYuy2Conversions(&x.k, CpuClass(c), sse2 ? uint32_t(ORV_CPU_SSE2) : 0u);
      m.push_back(x);
    }
  return m;
}

// h: the height given to the conversion (the picture's, or half of it).
Destination Convert(ConvertFn f, const model::Picture& p, uint32_t h = 0) {
  if (h == 0) h = p.h;
  Destination d(p.w, h);
  const DvPlanes planes{const_cast<uint8_t*>(p.luma.data()), const_cast<uint8_t*>(p.chroma.data())};
  f(PackedSource(planes, p.w), p.w, h, d.data(), int32_t(d.pitch));
  return d;
}

TEST(Yuy2Conversions, EveryMemberWritesTheModelsRowsAndNothingElse) {
  struct Size {
    uint32_t w, h;
  };
  // H = 15 (frame: rows 0 to 13) and H = 18 (field: rows 0 to 15) among them.
  const Size sizes[] = {{32, 2},  {32, 3},   {16, 4},    {48, 8},   {48, 15},  {64, 18},
                        {96, 23}, {352, 240}, {720, 480}, {720, 498}, {160, 576}, {720, 36}};
  for (const Member& m : AllMembers()) {
    for (const Size& s : sizes) {
      const model::Picture p = model::RandomPicture(s.w, s.h, s.w * 1000 + s.h);
      const std::string at = m.Name() + " " + std::to_string(s.w) + "x" + std::to_string(s.h);
      Convert(m.k.frame, p).Expect(model::Yuy2Frame(p), "frame " + at);
      Convert(m.k.medianField, p).Expect(model::Yuy2Field(p, RoundingOf(m.cpuClass), false), "median " + at);
      Convert(m.k.smoothField, p).Expect(model::Yuy2Field(p, RoundingOf(m.cpuClass), true), "smooth " + at);
      Convert(m.k.blackSkip, p).Expect(model::Yuy2Letterbox(p, true), "black skip " + at);
      Convert(m.k.letterbox, p).Expect(model::Yuy2Letterbox(p, false), "letterbox " + at);
      Convert(m.k.reduceHalf, p).Expect(model::Yuy2Reduced(p, 2), "half " + at);
      Convert(m.k.reduceQuarter, p).Expect(model::Yuy2Reduced(p, 4), "quarter " + at);
      Convert(m.k.reduceEighth, p).Expect(model::Yuy2Reduced(p, 8), "eighth " + at);
      // Half height: the picture is the full height, twice the height given.
      Convert(m.k.halfHeightFrame, p, s.h / 2).Expect(model::Yuy2HalfHeight(p, s.h / 2, true), "half-height frame " + at);
      Convert(m.k.halfHeightField, p, s.h / 2).Expect(model::Yuy2HalfHeight(p, s.h / 2, false), "half-height field " + at);
    }
  }
}

// An eight-row picture with flat planes but for the bytes under test.
model::Picture Flat(uint8_t luma, uint8_t chroma) {
  model::Picture p;
  p.w = 16, p.h = 8;
  p.luma.assign(16 * 8, luma);
  p.chroma.assign(16 * 4, chroma);
  return p;
}

TEST(Yuy2Conversions, TheClassesAverageChromaAndSmoothLumaTheirOwnWay) {
  struct Case {
    const char* name;
    uint8_t a, b;        // chroma rows 0 and 2 (field: rows 2 and 3 take their average)
    uint8_t mmx, other;  // the averaged byte
  };
  const Case averages[] = {{"1 and 1", 1, 1, 0, 1}, {"254 and 255", 254, 255, 254, 255}, {"254 and 252", 254, 252, 253, 253}};
  for (const Member& m : AllMembers()) {
    for (const Case& c : averages) {
      model::Picture p = Flat(50, 0);
      for (uint32_t x = 0; x < 16; ++x) p.chroma[x] = c.a, p.chroma[2 * 16 + x] = c.b;
      const uint8_t want = m.cpuClass == kCpuMmx ? c.mmx : c.other;
      for (ConvertFn f : {m.k.medianField, m.k.smoothField}) {
        const Destination d = Convert(f, p);
        EXPECT_EQ(d.Row(2)[1], want) << m.Name() << " " << c.name;
        EXPECT_EQ(d.Row(3)[3], want) << m.Name() << " " << c.name;
      }
    }
    // Smooth(0, 0, 1): luma rows 0, 1, 2 are 0, 0, 1.
    model::Picture p = Flat(0, 128);
    for (uint32_t x = 0; x < 16; ++x) p.luma[2 * 16 + x] = 1;
    EXPECT_EQ(int(Convert(m.k.smoothField, p).Row(1)[0]), (m.cpuClass == kCpuMmx ? 0 : 1)) << m.Name();
  }
}

TEST(Yuy2Conversions, AnEightRowFieldPictureTakesItsChromaRowsAsTheGroupsSay) {
  model::Picture p = Flat(90, 0);
  for (uint32_t k = 0; k < 4; ++k)
    for (uint32_t x = 0; x < 16; ++x) p.chroma[k * 16 + x] = uint8_t(10 + 20 * k);  // 10, 30, 50, 70
  // Rows 0 and 1: chroma row 0; rows 2 and 3: average of rows 0 and 2 (the
  // same in every class); rows 4 and 5: row 2; rows 6 and 7: row 3. Row 1
  // (30) is never used.
  const uint8_t want[8] = {10, 10, 30, 30, 50, 50, 70, 70};
  for (const Member& m : AllMembers())
    for (ConvertFn f : {m.k.medianField, m.k.smoothField}) {
      const Destination d = Convert(f, p);
      for (uint32_t r = 0; r < 8; ++r) EXPECT_EQ(d.Row(r)[1], want[r]) << m.Name() << " row " << r;
    }
}

TEST(Yuy2Conversions, NoisyOddRowsOverFlatEvenRows) {
  model::Picture p = model::RandomPicture(32, 16, 7);
  for (uint32_t r = 0; r < 16; r += 2)
    for (uint32_t x = 0; x < 32; ++x) p.luma[r * 32 + x] = 100;
  for (const Member& m : AllMembers()) {
    const Destination median = Convert(m.k.medianField, p);
    const Destination smooth = Convert(m.k.smoothField, p);
    bool smoothAllFlat = true;
    for (uint32_t r = 0; r < 16; ++r) {
      for (uint32_t x = 0; x < 32; ++x) {
        const uint8_t own = p.luma[r * 32 + x];
        // The median flattens every odd row but the last, which keeps its own luma.
        EXPECT_EQ(median.Row(r)[2 * x], r == 15 ? own : 100) << m.Name() << " row " << r;
        if (r > 0 && r < 15 && smooth.Row(r)[2 * x] != 100) smoothAllFlat = false;
      }
    }
    EXPECT_FALSE(smoothAllFlat) << m.Name() << ": the smooth filter mixes the noise in";
  }
}

}  // namespace
