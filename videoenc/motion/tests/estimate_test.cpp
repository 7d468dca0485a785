// Motion estimation over a segment: the window of each picture distance,
// what the passes write into the motion arrays, and the vectors they find
// on a global translation.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "motion/motion.h"
#include "motion_test_util.h"
#include "win32/system.h"

using namespace venc;
using namespace venc::mtest;

namespace {

TEST(MotionWindow, RangesByDistanceAndSearchArea) {
  struct Case {
    uint32_t area, distance;
    int fullMin, fullMax, halfMin, halfMax;
  };
  const Case cases[] = {
      {31, 1, -16, 15, -31, 30},   {31, 2, -32, 31, -64, 63},    {31, 3, -48, 47, -96, 95},
      {0, 1, 0, 0, 0, 0},          {0, 5, 0, 0, 0, 0},           {1, 1, -1, 0, -1, 0},
      {15, 1, -8, 7, -15, 14},     {15, 2, -16, 15, -32, 31},    {15, 9, -72, 71, -144, 143},
      {15, 16, -128, 127, -256, 255}, {16, 2, -32, 31, -64, 63}, {16, 8, -128, 127, -256, 255},
      {63, 3, -96, 95, -192, 191}, {64, 2, -128, 127, -256, 255}, {127, 1, -64, 63, -127, 126},
      {127, 100, -128, 127, -256, 255},
  };
  for (const Case& c : cases) {
    const SearchWindow w = MotionWindow(c.area, c.distance);
    SCOPED_TRACE(testing::Message() << "S " << c.area << " d " << c.distance);
    EXPECT_EQ(w.fullMinX, c.fullMin);
    EXPECT_EQ(w.fullMaxX, c.fullMax);
    EXPECT_EQ(w.fullMinY, c.fullMin);
    EXPECT_EQ(w.fullMaxY, c.fullMax);
    EXPECT_EQ(w.halfMinX, c.halfMin);
    EXPECT_EQ(w.halfMaxX, c.halfMax);
    EXPECT_EQ(w.halfMinY, c.halfMin);
    EXPECT_EQ(w.halfMaxY, c.halfMax);
    EXPECT_EQ(w.rings, int(c.area) + 1);
  }
}

constexpr int32_t kUnwritten = 0x5A5A5A;

// A segment of B count + 2 pictures with its motion arrays (one spare entry
// each, every entry preset to kUnwritten).
struct Segment {
  int cols, rows, w, h;
  uint32_t bCount;
  std::vector<std::unique_ptr<Picture>> pictures;
  std::vector<FrameStoreEntry> entries;
  std::vector<std::vector<int32_t>> storage;
  std::vector<std::array<int32_t*, kMotionArraysPerEntry>> arrays;
  std::vector<uint32_t> repeat;

  Segment(int c, int r, uint32_t b) : cols(c), rows(r), w(16 * c), h(16 * r), bCount(b) {
    const uint32_t frames = b + 2;
    for (uint32_t i = 0; i < frames; ++i) pictures.push_back(std::make_unique<Picture>(w, h));
    storage.assign(frames * kMotionArraysPerEntry, std::vector<int32_t>(size_t(c) * r + 1, kUnwritten));
    arrays.resize(frames);
    for (uint32_t i = 0; i < frames; ++i)
      for (int k = 0; k < kMotionArraysPerEntry; ++k) arrays[i][k] = storage[i * kMotionArraysPerEntry + k].data();
    repeat.assign(frames, 0);
  }
  int32_t* at(uint32_t picture, int array) { return arrays[picture][array]; }
  std::vector<const Picture*> all() const {
    std::vector<const Picture*> v;
    for (const auto& p : pictures) v.push_back(p.get());
    return v;
  }
  // The motion description for the passes, with MCMode's flags.
  SegmentMotion Motion(uint32_t mcMode, uint32_t field, uint32_t area = 15, uint32_t halfPel = 1) {
    entries.clear();
    for (const auto& p : pictures) entries.push_back(p->entry);
    SegmentMotion s{};
    s.pictures = entries.data();
    s.arrays = reinterpret_cast<int32_t* const(*)[kMotionArraysPerEntry]>(arrays.data());
    s.frames = bCount + 2;
    s.bCount = bCount;
    s.repeatCodes = repeat.data();
    s.mbColumns = uint32_t(cols);
    s.mbRows = uint32_t(rows);
    s.searchArea = area;
    s.halfPel = halfPel;
    s.fieldPrediction = field;
    s.runningPredictor = mcMode >= 2;
    s.previousPredictor = mcMode >= 1;
    s.coarseGrid = mcMode == 1 || mcMode == 3;
    s.codedWidth = uint32_t(w);
    s.codedHeight = uint32_t(h);
    SelectMotionSearch(field, s.coarseGrid);
    return s;
  }
};

// Every array entry of one picture: written or kept.
void ExpectWritten(Segment& s, uint32_t picture, int array, bool written) {
  const int mbs = s.cols * s.rows;
  for (int m = 0; m < mbs; ++m)
    ASSERT_EQ(s.at(picture, array)[m] != kUnwritten, written) << "picture " << picture << " array " << array << " mb " << m;
  EXPECT_EQ(s.at(picture, array)[mbs], kUnwritten) << "spare entry of picture " << picture << " array " << array;
}

void ExpectAll(Segment& s, uint32_t picture, std::initializer_list<int> arrays, int32_t value) {
  for (int a : arrays)
    for (int m = 0; m < s.cols * s.rows; ++m) ASSERT_EQ(s.at(picture, a)[m], value) << "picture " << picture << " array " << a;
}

const int kFwdField[] = {kFieldFwdTopSel, kFieldFwdTopX, kFieldFwdTopY, kFieldFwdBotSel, kFieldFwdBotX, kFieldFwdBotY};
const int kBwdField[] = {kFieldBwdTopSel, kFieldBwdTopX, kFieldBwdTopY, kFieldBwdBotSel, kFieldBwdBotX, kFieldBwdBotY};

TEST(SegmentMotion, PassesFillTheArraysOfTheirPictures) {
  const Texture t(11);
  for (uint32_t field : {0u, 1u}) {
    for (uint32_t mode : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "field " << field << " MCMode " << mode);
      Segment s(4, 3, 2);
      for (int i = 0; i < 4; ++i) t.Paint(*s.pictures[i], 3 * i, -2 * i);
      CheckedKernels k(s.all());
      k.recording = false;
      const SegmentMotion m = s.Motion(mode, field);
      const BlockSearchFn frameSlot = fnSearchBlockFrame, fieldSlot = fnSearchBlockField;
      EXPECT_EQ(EstimateSegmentMotionFwd(m), DWORD(VENC_PICTURE_DONE));
      EXPECT_EQ(EstimateSegmentMotionBwd(m), DWORD(VENC_PICTURE_DONE));
      EXPECT_EQ(fnSearchBlockFrame, frameSlot);
      EXPECT_EQ(fnSearchBlockField, fieldSlot);
      EXPECT_EQ(k.outside, 0);
      for (int a = 0; a < kMotionArraysPerEntry; ++a) ExpectWritten(s, 0, a, false);
      for (uint32_t i = 1; i <= 3; ++i) {
        ExpectWritten(s, i, kFrameFwdX, true);
        ExpectWritten(s, i, kFrameFwdY, true);
        ExpectWritten(s, i, kFrameBwdX, i <= 2);
        ExpectWritten(s, i, kFrameBwdY, i <= 2);
        for (int a : kFwdField) ExpectWritten(s, i, a, field != 0);
        for (int a : kBwdField) ExpectWritten(s, i, a, field != 0 && i <= 2);
        // Every vector within the window of its distance; field selects 0 or 1.
        const SearchWindow fw = MotionWindow(15, i), bw = MotionWindow(15, 3 - i);
        for (int mb = 0; mb < 12; ++mb) {
          EXPECT_GE(s.at(i, kFrameFwdX)[mb], fw.halfMinX);
          EXPECT_LE(s.at(i, kFrameFwdX)[mb], fw.halfMaxX);
          EXPECT_GE(s.at(i, kFrameFwdY)[mb], fw.halfMinY);
          EXPECT_LE(s.at(i, kFrameFwdY)[mb], fw.halfMaxY);
          if (i <= 2) {
            EXPECT_GE(s.at(i, kFrameBwdX)[mb], bw.halfMinX);
            EXPECT_LE(s.at(i, kFrameBwdX)[mb], bw.halfMaxX);
          }
          if (field) {
            for (int sel : {kFieldFwdTopSel, kFieldFwdBotSel}) {
              EXPECT_TRUE(s.at(i, sel)[mb] == 0 || s.at(i, sel)[mb] == 1);
              EXPECT_GE(s.at(i, sel + 2)[mb], fw.halfMinY / 2);
              EXPECT_LE(s.at(i, sel + 2)[mb], fw.halfMaxY / 2);
            }
          }
        }
      }
    }
  }
}

TEST(SegmentMotion, RepeatedFramesGetZeroMotionWithoutASearch) {
  const Texture t(12);
  for (uint32_t field : {0u, 1u}) {
    SCOPED_TRACE(testing::Message() << "field " << field);
    Segment s(4, 3, 2);
    // The pictures move, so a search would find vectors other than zero.
    for (int i = 0; i < 4; ++i) t.Paint(*s.pictures[i], 4 * i, 2 * i);
    s.repeat = {0, 1, 2, 0};
    CheckedKernels k(s.all());
    const SegmentMotion m = s.Motion(2, field);
    EstimateSegmentMotionFwd(m);
    EstimateSegmentMotionBwd(m);
    EXPECT_EQ(k.outside, 0);
    ExpectAll(s, 1, {kFrameFwdX, kFrameFwdY}, 0);
    ExpectAll(s, 2, {kFrameBwdX, kFrameBwdY}, 0);
    if (field) {
      // Each field from the same field of the identical frame.
      ExpectAll(s, 1, {kFieldFwdTopSel, kFieldFwdTopX, kFieldFwdTopY, kFieldFwdBotX, kFieldFwdBotY}, 0);
      ExpectAll(s, 1, {kFieldFwdBotSel}, 1);
      ExpectAll(s, 2, {kFieldBwdTopSel, kFieldBwdTopX, kFieldBwdTopY, kFieldBwdBotX, kFieldBwdBotY}, 0);
      ExpectAll(s, 2, {kFieldBwdBotSel}, 1);
    } else {
      for (int a : kFwdField) ExpectWritten(s, 1, a, false);
    }
    // The other directions of those pictures are searched: picture 1 lies
    // eight half samples left of and four above picture 3, picture 2 eight
    // right of and four below picture 0.
    EXPECT_EQ(s.at(1, kFrameBwdX)[5], -8);
    EXPECT_EQ(s.at(1, kFrameBwdY)[5], -4);
    EXPECT_EQ(s.at(2, kFrameFwdX)[5], 8);
    EXPECT_EQ(s.at(2, kFrameFwdY)[5], 4);
  }
}

TEST(SegmentMotion, StillPicturesKeepTheSameParityFieldOnATie) {
  Segment s(3, 2, 1);
  const Texture t(13);
  for (int i = 0; i < 3; ++i) t.Paint(*s.pictures[i], 0, 0);
  for (uint32_t mode : {2u, 3u}) {
    SCOPED_TRACE(mode);
    const SegmentMotion m = s.Motion(mode, 1);
    EstimateSegmentMotionFwd(m);
    EstimateSegmentMotionBwd(m);
    for (uint32_t i = 1; i <= 2; ++i) {
      ExpectAll(s, i, {kFrameFwdX, kFrameFwdY, kFieldFwdTopSel, kFieldFwdTopX, kFieldFwdTopY, kFieldFwdBotX, kFieldFwdBotY}, 0);
      ExpectAll(s, i, {kFieldFwdBotSel}, 1);
    }
    ExpectAll(s, 1, {kFrameBwdX, kFrameBwdY, kFieldBwdTopSel, kFieldBwdTopX, kFieldBwdTopY}, 0);
    ExpectAll(s, 1, {kFieldBwdBotSel}, 1);
  }
}

TEST(SegmentMotion, SearchAreaZeroStoresZeroVectors) {
  Segment s(4, 3, 2);
  for (int i = 0; i < 4; ++i) FillRandom(*s.pictures[i], 30 + i);
  for (uint32_t field : {0u, 1u}) {
    for (uint32_t mode : {1u, 2u, 3u}) {
      const SegmentMotion m = s.Motion(mode, field, 0);
      EstimateSegmentMotionFwd(m);
      EstimateSegmentMotionBwd(m);
      for (uint32_t i = 1; i <= 3; ++i) {
        ExpectAll(s, i, {kFrameFwdX, kFrameFwdY}, 0);
        if (field) ExpectAll(s, i, {kFieldFwdTopX, kFieldFwdTopY, kFieldFwdBotX, kFieldFwdBotY}, 0);
      }
      ExpectAll(s, 1, {kFrameBwdX, kFrameBwdY}, 0);
    }
  }
}

TEST(SegmentMotion, WithoutHalfSamplesEveryVectorIsEven) {
  const Texture t(16);
  Segment s(6, 4, 2);
  for (int i = 0; i < 4; ++i) t.Paint(*s.pictures[i], 3 * i, i);
  for (uint32_t field : {0u, 1u}) {
    for (uint32_t mode : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "field " << field << " MCMode " << mode);
      const SegmentMotion m = s.Motion(mode, field, 15, 0);
      EstimateSegmentMotionFwd(m);
      EstimateSegmentMotionBwd(m);
      for (uint32_t i = 1; i <= 3; ++i) {
        std::vector<int> arrays = {kFrameFwdX, kFrameFwdY};
        if (i <= 2) arrays.insert(arrays.end(), {kFrameBwdX, kFrameBwdY});
        if (field) arrays.insert(arrays.end(), {kFieldFwdTopX, kFieldFwdTopY, kFieldFwdBotX, kFieldFwdBotY});
        for (int a : arrays)
          for (int mb = 0; mb < s.cols * s.rows; ++mb) ASSERT_EQ(s.at(i, a)[mb] % 2, 0) << "picture " << i << " array " << a;
      }
    }
  }
}

typedef std::pair<int, int> Move;

// Picture i of the segment: texture a moved by i x moveA half samples above
// line top(i), texture b moved by i x moveB from there down.
template <typename Top>
void PaintApart(Segment& s, const Texture& a, Move moveA, const Texture& b, Move moveB, Top top) {
  for (int i = 0; i < int(s.pictures.size()); ++i) {
    Picture& p = *s.pictures[i];
    a.Paint(p, i * moveA.first, i * moveA.second);
    Picture lower(s.w, s.h);
    b.Paint(lower, i * moveB.first, i * moveB.second);
    for (int y = top(i); y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) p.at(x, y) = lower.at(x, y);
  }
}

// The rows of a picture shared out on several threads give the vectors of
// one thread, in every family and mode: two textures moving apart (so that
// vectors and predictors differ from row to row), one B picture repeated.
TEST(SegmentMotion, ThreadsFindTheVectorsOfOneThread) {
  const Texture a(21), b(22);
  struct Case {
    uint32_t field, mode, area, halfPel;
  };
  const Case cases[] = {
      {0, 1, 15, 1}, {0, 2, 15, 1}, {0, 3, 31, 1}, {0, 2, 7, 0},
      {1, 1, 15, 1}, {1, 2, 15, 1}, {1, 3, 31, 1}, {1, 3, 15, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "field " << c.field << " MCMode " << c.mode << " S " << c.area << " half "
                                    << c.halfPel);
    Segment s(7, 9, 3);
    PaintApart(s, a, {3, -2}, b, {-5, 7}, [&](int i) { return s.h / 2 - 8 * i; });
    s.repeat = {0, 0, 1, 0, 0};
    std::vector<std::vector<int32_t>> alone;
    for (uint32_t threads : {1u, 4u, 3u}) {
      SetMotionThreads(threads);
      ASSERT_EQ(MotionThreads(), threads);
      for (auto& array : s.storage) std::fill(array.begin(), array.end(), kUnwritten);
      const SegmentMotion m = s.Motion(c.mode, c.field, c.area, c.halfPel);
      EstimateSegmentMotionFwd(m);
      EstimateSegmentMotionBwd(m);
      if (threads == 1) alone = s.storage;
      else EXPECT_TRUE(s.storage == alone) << threads << " threads";
    }
  }
  SetMotionThreads(0);
}

// The coarse-grid searches measure their candidates as lists (the whole grid
// where it lies in the plane, its candidates outside the window passed over;
// else those inside, up to 512 at a time) and decide from the first one below
// the best; a test's table is asked one candidate at a time through the
// bounded kernel. Every pass must end alike
// with the processor's kernels in both: two textures moving apart by whole
// samples (so that exact matches stop the grid on its way) over light noise,
// in every mode and family, with search areas whose grids span several lists.
TEST(SegmentMotion, ListsOfCandidatesDecideAsSingleMeasurements) {
  const Texture a(31), b(32);
  DistanceKernels single;
  InitDistanceKernels(&single, OrvCpuFeatures());
  Segment s(10, 8, 2);
  PaintApart(s, a, {4, -2}, b, {-6, 8}, [&](int) { return s.h / 2; });
  for (int i = 0; i < 4; ++i) {
    Picture& p = *s.pictures[i];
    // Noise on every third row of the upper half only: the lower half keeps
    // its exact matches.
    std::mt19937 rng(40 + i);
    for (int y = 0; y < s.h / 2; y += 3)
      for (int x = 0; x < s.w; ++x) p.at(x, y) = uint8_t(std::clamp(int(p.at(x, y)) + int(rng() % 7) - 3, 0, 255));
  }
  for (uint32_t mode : {1u, 2u, 3u})
    for (uint32_t field : {0u, 1u})
      for (uint32_t area : {3u, 15u, 31u, 63u})
        for (uint32_t halfPel : {0u, 1u}) {
          SCOPED_TRACE(testing::Message() << "MCMode " << mode << " field " << field << " S " << area << " half "
                                          << halfPel);
          std::vector<std::vector<int32_t>> lists;
          for (bool one : {false, true}) {
            for (auto& array : s.storage) std::fill(array.begin(), array.end(), kUnwritten);
            const SegmentMotion m = s.Motion(mode, field, area, halfPel);
            if (one) OverrideDistanceKernels(&single);
            EstimateSegmentMotionFwd(m);
            EstimateSegmentMotionBwd(m);
            OverrideDistanceKernels(nullptr);
            if (!one) lists = s.storage;
          }
          EXPECT_TRUE(s.storage == lists);
        }
}

// A global translation of (vx, vy) half samples per picture: picture i is
// the texture moved by i x v, so its forward vector is i x v and its
// backward vector -(B + 1 - i) x v. Interior macroblocks find exactly that.
// The spiral searches (MCMode 2) measure every half-sample candidate and
// find any move; the coarse-grid searches (MCMode 1 and 3) estimate the half
// sample from full-sample distances and favour the predictor by a bias, so
// they are held to integer moves and to half-sample moves of more than one
// sample, which the estimate resolves on this texture.
TEST(SegmentMotion, GlobalTranslationGivesExactVectorsInEveryMode) {
  const Texture t(14);
  struct Case {
    int vx, vy;
    std::vector<uint32_t> modes;
  };
  const Case cases[] = {
      {0, 0, {1, 2, 3}},  {4, -2, {1, 2, 3}}, {-6, 4, {1, 2, 3}}, {2, -4, {1, 2, 3}},  // whole samples
      {3, 1, {1, 2, 3}},  {-5, 0, {1, 2, 3}},                                          // half samples
      {1, 0, {2}},        {0, 1, {2}},        {1, 1, {2}},        {-1, 3, {2}}, {5, -3, {2}}, {2, 5, {2}},
  };
  for (const Case& v : cases) {
    for (uint32_t field : {0u, 1u}) {
      for (uint32_t mode : v.modes) {
        SCOPED_TRACE(testing::Message() << "move " << v.vx << "," << v.vy << " field " << field << " MCMode " << mode);
        Segment s(10, 8, 2);
        for (int i = 0; i < 4; ++i) t.Paint(*s.pictures[i], i * v.vx, i * v.vy);
        const SegmentMotion m = s.Motion(mode, field);
        EstimateSegmentMotionFwd(m);
        EstimateSegmentMotionBwd(m);
        for (int r = 1; r + 1 < s.rows; ++r) {
          for (int c = 1; c + 1 < s.cols; ++c) {
            const int mb = r * s.cols + c;
            for (int i = 1; i <= 3; ++i) {
              EXPECT_EQ(s.at(i, kFrameFwdX)[mb], i * v.vx) << "forward, picture " << i << " mb " << c << "," << r;
              EXPECT_EQ(s.at(i, kFrameFwdY)[mb], i * v.vy) << "forward, picture " << i << " mb " << c << "," << r;
              // A move by whole field lines predicts each field from the
              // same field, the vertical vector in half field lines.
              if (field && v.vy % 4 == 0) {
                for (int sel : {kFieldFwdTopSel, kFieldFwdBotSel}) {
                  EXPECT_EQ(s.at(i, sel)[mb], sel == kFieldFwdBotSel) << "field select, picture " << i;
                  EXPECT_EQ(s.at(i, sel + 1)[mb], i * v.vx) << "field, picture " << i << " mb " << c << "," << r;
                  EXPECT_EQ(s.at(i, sel + 2)[mb], i * v.vy / 2) << "field, picture " << i << " mb " << c << "," << r;
                }
              }
              if (i == 3) continue;
              EXPECT_EQ(s.at(i, kFrameBwdX)[mb], -(3 - i) * v.vx) << "backward, picture " << i << " mb " << c << "," << r;
              EXPECT_EQ(s.at(i, kFrameBwdY)[mb], -(3 - i) * v.vy) << "backward, picture " << i << " mb " << c << "," << r;
            }
          }
        }
      }
    }
  }
}

}  // namespace
