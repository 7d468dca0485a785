// Written fixtures of predicted pictures, decoded through the library and
// checked against values the test works out itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitwriter.h"
#include "feeder.h"

using namespace vdectools;
using namespace vdectest;

namespace {

// An MPEG-1 stream of 64x16: an I picture whose four macroblocks are flat
// at the given values, then a P picture whose macroblocks are predicted
// without residual, macroblock 0 with vector 0 and the others with the
// horizontal vector `vector` (in the units full_pel_forward gives it).
std::vector<uint8_t> OneRowStream(const int (&values)[4], int vector, bool fullPel) {
  Synthetic s;
  s.mpeg2 = false;
  s.width = 64;
  s.height = 16;
  BitWriter w;
  PutSequence(w, s);
  PutGop(w, s);
  // I picture.
  w.StartCode(0x00);
  w.Put(0, 10);
  w.Put(1, 3);
  w.Put(0xFFFF, 16);
  w.Put(0, 1);
  w.StartCode(0x01);
  w.Put(8, 5);
  w.Put(0, 1);
  int pred[3] = {128, 128, 128};
  for (int m = 0; m < 4; ++m) {
    w.Put("1");  // address increment 1
    w.Put("1");  // intra
    for (int b = 0; b < 6; ++b) {
      const int c = b < 4 ? 0 : b - 3;
      const int target = c == 0 ? values[m] : 128;
      PutDc(w, target - pred[c], c != 0);
      pred[c] = target;
      w.Put("10");
    }
  }
  // P picture, f_code 1 so that the motion codes are the differences.
  w.StartCode(0x00);
  w.Put(1, 10);
  w.Put(2, 3);
  w.Put(0xFFFF, 16);
  w.Put(fullPel ? 1 : 0, 1);
  w.Put(1, 3);
  w.Put(0, 1);
  w.StartCode(0x01);
  w.Put(8, 5);
  w.Put(0, 1);
  for (int m = 0; m < 4; ++m) {
    w.Put("1");
    w.Put("001");  // motion compensated, not coded
    const int delta = m == 1 ? vector : 0;
    if (delta == 0) w.Put("1");
    else if (delta == -8) w.Put("0000010111");
    else if (delta == -4) w.Put("0000111");
    else ADD_FAILURE() << "no code for " << delta;
    w.Put("1");  // vertical 0
  }
  w.StartCode(0xB7);
  return w.Bytes();
}

TEST(WrittenFixtures, FullSampleVectorsOfMpeg1AreDoubledBeforeUse) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  const int values[4] = {40, 90, 140, 190};
  // The shift in samples that each vector must give.
  struct Case {
    int vector;
    bool fullPel;
    int shift;
  } cases[] = {
      {-8, true, 8},  // eight whole samples (16 half samples)
      {-4, true, 4},
      {-8, false, 4},  // eight half samples
  };
  for (const Case& c : cases) {
    FeedResult r = FeedStream(api, OneRowStream(values, c.vector, c.fullPel), {});
    ASSERT_EQ(r.error, "") << c.vector;
    ASSERT_EQ(r.frames.size(), 2u);
    const std::vector<uint8_t>& p = r.frames[1];
    // Macroblock 0 keeps vector 0; the predictor carries the vector on to
    // macroblocks 2 and 3.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 64; ++x) {
        const int source = x < 16 ? x : x - c.shift;
        EXPECT_EQ(p[size_t(64 * y + x)], values[source / 16]) << "vector " << c.vector << " x " << x << " y " << y;
      }
    // Chroma is flat at 128 everywhere.
    for (size_t i = 64 * 16; i < p.size(); ++i) ASSERT_EQ(p[i], 128);
  }
}

// Interlaced intra field pairs, each field flat at its own value, in the
// order given: structure 1 top, 2 bottom.
std::vector<uint8_t> FieldPairs(const std::vector<std::pair<int, int>>& fields) {
  Synthetic s;
  s.width = 32;
  s.height = 32;
  s.progressiveSequence = 0;
  s.progressiveFrame = 0;
  s.framePredFrameDct = 0;
  BitWriter w;
  PutSequence(w, s);
  PutGop(w, s);
  for (size_t i = 0; i < fields.size(); ++i) {
    s.structure = fields[i].first;
    s.lumaDc = fields[i].second;
    PutPicture(w, s, int(i / 2));
  }
  w.StartCode(0xB7);
  return w.Bytes();
}

TEST(WrittenFixtures, FieldPairsArePairedAsCodedWhicheverFieldComesFirst) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> fields;
    int top[2], bottom[2];  // luma of each frame's top and bottom lines
  } cases[] = {
      {"top first", {{1, 200}, {2, 60}, {1, 120}, {2, 30}}, {200, 120}, {60, 30}},
      {"bottom first", {{2, 60}, {1, 200}, {2, 30}, {1, 120}}, {200, 120}, {60, 30}},
  };
  for (const Case& c : cases)
    for (bool framePath : {false, true}) {
      FeedOptions options;
      options.framePath = framePath;
      FeedResult r = FeedStream(api, FieldPairs(c.fields), options);
      ASSERT_EQ(r.error, "") << c.name;
      ASSERT_EQ(r.frames.size(), 2u) << c.name << " frame path " << framePath;
      for (int f = 0; f < 2; ++f)
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 32; ++x)
            ASSERT_EQ(r.frames[size_t(f)][size_t(32 * y + x)], (y & 1) ? c.bottom[f] : c.top[f])
                << c.name << " frame path " << framePath << " frame " << f << " line " << y;
    }
}

}  // namespace
