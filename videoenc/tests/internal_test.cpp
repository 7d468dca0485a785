// Internals of the control frame: frame store and buffers, picture-type
// lists, the worker's busy states, table loading and per-sequence resets.
// The stage objects are linked in; the segment coder is replaced by the
// fake below so that its results can be chosen.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "encoder/params.h"
#include "encoder/input_adapter.h"
#include "encoder/picture.h"
#include "encoder/session.h"
#include "encoder/worker.h"

namespace venc {

// The segment coder as the tests want it: counts calls, keeps the flags and
// frame counts it saw, returns a chosen result.
struct FakeSegments {
  std::atomic<DWORD> result{0};
  std::vector<DWORD> flags;
  std::vector<DWORD> frames;
  std::vector<DWORD> firstType;
  std::vector<std::vector<int>> stamps;  // the first byte of each entry of the segment
} g_segments;

}  // namespace venc

// The frame buffering's calls of the segment coder come here instead (the
// program is linked with --wrap for it): the tests see every segment cut.
extern "C" DWORD __wrap__ZN4venc13EncodeSegmentEPvPNS_13SegmentRecordEj(HANDLE, venc::SegmentRecord* record,
                                                                         DWORD flags) {
  using namespace venc;
  g_segments.flags.push_back(flags);
  g_segments.frames.push_back(record->frames);
  g_segments.firstType.push_back(record->types->type);
  std::vector<int> stamps;
  for (DWORD i = 0; i < record->frames; ++i) stamps.push_back(g.frameStore[i].y[0]);
  g_segments.stamps.push_back(stamps);
  record->outputFormat->biSizeImage = 0;
  return g_segments.result;
}

namespace {

using namespace venc;

BITMAPINFOHEADER Rgb(LONG w, LONG h) {
  BITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = 24;
  return b;
}

// A gate for the input conversion, so a command can be held on the worker.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, open = true;
  void Close() { std::lock_guard<std::mutex> l(m); open = false; entered = false; }
  void Open() { { std::lock_guard<std::mutex> l(m); open = true; } cv.notify_all(); }
  void WaitEntered() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [this] { return entered; });
  }
  void Pass() {
    std::unique_lock<std::mutex> l(m);
    entered = true;
    cv.notify_all();
    cv.wait(l, [this] { return open; });
  }
} g_gate;

std::atomic<int> g_inputs{0};
void GatedInput(const void*, const BITMAPINFOHEADER*, DWORD) {
  ++g_inputs;
  g_gate.Pass();
}

class Encoder : public ::testing::Test {
 protected:
  void SetUp() override {
    g_segments.result = 0;
    g_segments.flags.clear();
    g_segments.frames.clear();
    g_segments.firstType.clear();
    g_segments.stamps.clear();
    g_inputs = 0;
    fnInputFrame = GatedInput;
    handle = QzVideoEncodeOpen();
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    g_gate.Open();
    EXPECT_EQ(QzVideoEncodeClose(handle), VENC_OK);
    EXPECT_EQ(g.vlcUsers, 0u);
    EXPECT_EQ(g_workerThread, nullptr);
  }
  // Defaults for the size, changed by `change`, then SetParam.
  template <typename F>
  DWORD Set(LONG w, LONG h, F change) {
    in = Rgb(w, h);
    out = Rgb(w, h);
    VideoParamRecord r{&in, &out, &block};
    EXPECT_EQ(QzVideoEncodeGetDefaultParam(handle, &r), VENC_OK);
    change(block);
    return QzVideoEncodeSetParam(handle, &r);
  }
  DWORD Set(LONG w, LONG h) { return Set(w, h, [](VideoParamBlock&) {}); }
  DWORD Begin() {
    formats[0] = &in;
    formats[1] = &out;
    begin = VideoBeginRecord{};
    begin.resultCell = &cell;
    return QzVideoEncodeBegin(handle, formats, &begin);
  }
  DWORD Encode(DWORD identity = 0) {
    record = VideoEncodeRecord{&in, pixels, output, sizeof output, 0, 0, identity, 0};
    cell = 0xDEADBEEF;
    EXPECT_EQ(QzVideoEncode(handle, &record), VENC_OK);
    EXPECT_EQ(WaitForSingleObject(begin.completionEvent, INFINITE), WAIT_OBJECT_0);
    return cell;
  }

  HANDLE handle = nullptr;
  BITMAPINFOHEADER in{}, out{};
  VideoParamBlock block{};
  BITMAPINFOHEADER* formats[2] = {};
  VideoBeginRecord begin{};
  VideoEncodeRecord record{};
  DWORD cell = 0;
  BYTE pixels[16] = {};
  BYTE output[256] = {};
};

TEST_F(Encoder, FrameStoreAndPlanesFor720x576) {
  ASSERT_EQ(Set(720, 576), VENC_OK);
  ASSERT_EQ(Begin(), VENC_OK);
  EXPECT_EQ(g.geometry.mbColumns, 45u);
  EXPECT_EQ(g.geometry.mbRows, 36u);
  EXPECT_EQ(g.frameStoreCount, 4u);
  const FrameStoreEntry& e = g.frameStore[0];
  EXPECT_EQ(GlobalSize(e.handle), 624038u);
  EXPECT_EQ(e.copyLength, 624038u - 724u);
  EXPECT_EQ(e.width, 720u);
  EXPECT_EQ(e.height, 576u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(e.y) % 8, 0u);
  EXPECT_EQ(e.y[0], 128);
  EXPECT_EQ(e.y[720 * 576 - 1], 128);
  EXPECT_EQ(e.y[720 * 576], 0);  // chroma starts zeroed
  const PlaneSet& set = *g.backward;
  EXPECT_EQ(set.plane[0].width, 720u);
  EXPECT_EQ(set.plane[0].height, 576u);
  EXPECT_EQ(set.plane[1].width, 360u);
  EXPECT_EQ(set.plane[1].height, 288u);
  EXPECT_EQ(set.plane[1].data, set.plane[0].data + 720 * 576);
  EXPECT_EQ(set.plane[2].data, set.plane[1].data + 360 * 288);
  EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
  EXPECT_EQ(g.frameStore[0].handle, nullptr);
}

TEST_F(Encoder, GeometryAndBufferCounts) {
  struct Case {
    const char* name;
    LONG w, h;
    DWORD progressive, bCount;
    DWORD columns, rows, h32, entries;
  } cases[] = {
      {"352x240 progressive", 352, 240, 1, 2, 22, 15, 256, 4},
      {"352x240 interlaced", 352, 240, 0, 2, 22, 16, 256, 4},
      {"eight B pictures", 352, 288, 0, 8, 22, 18, 288, 10},
      {"odd size", 24, 40, 0, 0, 2, 4, 64, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Set(c.w, c.h, [&](VideoParamBlock& b) {
                b.word[VPB_PROGRESSIVE] = c.progressive;
                b.word[VPB_MAX_FRAME_INTERVAL] = c.bCount;
                b.word[VPB_MAX_GROUP_INTERVAL] = 15;
                b.word[VPB_BITRATE] = 3000000;
              }),
              VENC_OK);
    ASSERT_EQ(Begin(), VENC_OK);
    EXPECT_EQ(g.geometry.mbColumns, c.columns);
    EXPECT_EQ(g.geometry.mbRows, c.rows);
    EXPECT_EQ(g.geometry.lumaHeight32, c.h32);
    EXPECT_EQ(g.frameStoreCount, c.entries);
    EXPECT_EQ(GlobalSize(g.frameStore[c.entries - 1].handle),
              FrameStoreBlockSize(16 * c.columns, c.h32));
    EXPECT_NE(g.motion[c.entries - 1][15], nullptr);
    EXPECT_EQ(g.motion[c.entries - 1][15][g.geometry.macroblocks], 0);
    if (c.entries < kMaxFrameStore) {
      EXPECT_EQ(g.motion[c.entries][0], nullptr);
    }
    EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
  }
}

// Every segment after the first starts from the picture of the previous
// segment's last entry, also after a segment dropped on a full output (the
// dropped segment's last picture when it filled that entry, else the anchor
// before it). Frames are stamped 1, 2, 3, ... in their entries.
TEST_F(Encoder, SegmentsStartFromThePreviousLastPicture) {
  static int stamp;
  struct Case {
    const char* name;
    DWORD gop;
    int frames;
    int failing;  // the segment that reports a full output (-1: none)
    std::vector<std::vector<int>> expected;
  } cases[] = {
      {"plain", 15, 10, -1, {{1, 2, 3, 4}, {4, 5, 6, 7}, {7, 8, 9, 10}}},
      {"full segment dropped", 15, 10, 1, {{1, 2, 3, 4}, {4, 5, 6, 7}, {7, 8, 9, 10}}},
      {"dropped twice", 15, 13, 1, {{1, 2, 3, 4}, {4, 5, 6, 7}, {7, 8, 9, 10}, {10, 11, 12, 13}}},
      {"short segment dropped", 5, 12, 1, {{1, 2, 3, 4}, {4, 5, 6}, {4, 7, 8}, {8, 9, 10, 11}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_segments.stamps.clear();
    ASSERT_EQ(Set(352, 288, [&](VideoParamBlock& b) { b.word[VPB_MAX_GROUP_INTERVAL] = c.gop; }), VENC_OK);
    ASSERT_EQ(Begin(), VENC_OK);
    stamp = 0;
    fnInputFrame = [](const void*, const BITMAPINFOHEADER*, DWORD index) {
      g.frameStore[index].y[0] = BYTE(++stamp);
    };
    for (int i = 0; i < c.frames; ++i) {
      const bool failing = int(g_segments.stamps.size()) == c.failing;
      g_segments.result = failing ? VENC_OUTPUT_FULL : 0;
      Encode(DWORD(i));
      if (g_segments.stamps.size() > size_t(c.failing)) g_segments.result = 0;
    }
    fnInputFrame = GatedInput;
    EXPECT_EQ(g_segments.stamps, c.expected);
    EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
  }
}

// The letter of a picture coding type, as the cases write the lists.
char TypeLetter(DWORD type) {
  return type == kPictureI ? 'I' : type == kPictureP ? 'P' : type == kPictureB ? 'B' : '?';
}

TEST(PictureTypes, ListsOfOneGop) {
  struct Case {
    DWORD b, gop;
    const char* types;      // display order, entries 0..gop
    const char* sceneCuts;  // entries 0..gop of the scene-cut list
  } cases[] = {
      {2, 15, "IBBPBBPBBPBBPBBI", "IIIIIIIIIIIIPBBI"},
      {2, 12, "IBBPBBPBBPBBI", "IIIIIIIIIPBBI"},
      {0, 4, "IPPPI", "IIIPI"},
      {2, 3, "IBBI", "PBBI"},
      // GOP length 1 with 2 B pictures: no scene-cut entries before the list.
      {2, 1, "II", "II"},
      {8, 91, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gop);
    for (auto& e : g.pictureTypes) e = PictureTypeEntry{7, 7};
    BuildPictureTypeLists(c.b, c.gop);
    if (c.types) {
      for (DWORD i = 0; i <= c.gop; ++i) {
        EXPECT_EQ(TypeLetter(g.pictureTypes[i].type), c.types[i]) << i;
        EXPECT_EQ(TypeLetter(g.sceneCuts[i].type), c.sceneCuts[i]) << i;
        EXPECT_EQ(g.pictureTypes[i].displayNumber, i + 1);
      }
    }
    // Nothing lands outside the lists: entries past the GOP stay I, and a GOP
    // shorter than b + 1 leaves the scene-cut list alone.
    for (DWORD i = c.gop + c.b + 1; i < kPictureTypeEntries; ++i) {
      EXPECT_EQ(g.pictureTypes[i].type, kPictureI) << i;
    }
    if (c.gop < c.b + 1) {
      for (const PictureTypeEntry& e : g.sceneCuts) {
        EXPECT_EQ(e.type, kPictureI);
      }
    }
  }
}

TEST_F(Encoder, BusyWorkerRefusesCommands) {
  ASSERT_EQ(Set(352, 288), VENC_OK);
  ASSERT_EQ(Begin(), VENC_OK);
  g_gate.Close();
  record = VideoEncodeRecord{&in, pixels, output, sizeof output, 0, 0, 1, 0};
  ASSERT_EQ(QzVideoEncode(handle, &record), VENC_OK);
  g_gate.WaitEntered();
  EXPECT_EQ(QzVideoEncodeStatus(handle), 1u);
  EXPECT_EQ(QzVideoEncode(handle, &record), VENC_BUSY);
  EXPECT_EQ(QzVideoEncodeEnd(handle, 0), VENC_BUSY);
  EXPECT_EQ(g_inputs, 1);
  // The gate opens once this thread is on its way into End, which must
  // find the worker busy and wait for it.
  std::atomic<bool> ending{false};
  std::thread release([&] {
    while (!ending) Sleep(1);
    Sleep(50);
    g_gate.Open();
  });
  ending = true;
  EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_WAITED);
  release.join();
  EXPECT_EQ(cell, VENC_OK);
  EXPECT_EQ(g_inputs, 1);
  EXPECT_EQ(QzVideoEncodeStatus(handle), 0u);
}

TEST_F(Encoder, SegmentsAndTheirFlags) {
  ASSERT_EQ(Set(352, 288, [](VideoParamBlock& b) { b.word[VPB_FRAMES] = 9; }), VENC_OK);
  ASSERT_EQ(Begin(), VENC_OK);
  for (DWORD i = 0; i < 9; ++i) EXPECT_EQ(Encode(i), VENC_OK);
  // I B B P | P B B P | P B B (two still buffered).
  ASSERT_EQ(g_segments.flags.size(), 2u);
  EXPECT_EQ(g_segments.flags[0], kSegmentFirst);
  EXPECT_EQ(g_segments.frames[0], 4u);
  EXPECT_EQ(g_segments.flags[1], kSegmentMiddle);
  EXPECT_EQ(g_segments.frames[1], 4u);
  EXPECT_EQ(g_segments.firstType[1], kPictureP);
  VideoEncodeRecord flush{&in, nullptr, output, sizeof output, 0, 0, 0, 0};
  ASSERT_EQ(QzVideoEncodeFlush(handle, &flush), VENC_OK);
  ASSERT_EQ(WaitForSingleObject(begin.completionEvent, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(cell, VENC_OK);
  ASSERT_EQ(g_segments.flags.size(), 3u);
  EXPECT_EQ(g_segments.flags[2], kSegmentLast);
  EXPECT_EQ(g_segments.frames[2], 3u);
  EXPECT_EQ(g.pictureTypes[8].type, kPictureP);  // the trailing B became a P
  EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
}

// After an error the FrameStore is full: later frames get the stored error
// and nothing is converted. A full output buffer only drops the frames.
TEST_F(Encoder, ErrorResultsAndLaterFrames) {
  struct Case { DWORD error; DWORD next; int inputsAfter; } cases[] = {
      {VENC_VBV_UNDERFLOW, VENC_VBV_UNDERFLOW, 0},
      {VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {VENC_OUTPUT_FULL, VENC_OK, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ASSERT_EQ(Set(352, 288, [](VideoParamBlock& b) {
                b.word[VPB_MAX_GROUP_INTERVAL] = 1;
                b.word[VPB_BITRATE] = 3000000;
              }),
              VENC_OK);
    ASSERT_EQ(Begin(), VENC_OK);
    g_segments.result = c.error;
    EXPECT_EQ(Encode(), c.error);
    g_segments.result = 0;
    g_inputs = 0;
    EXPECT_EQ(Encode(), c.next);
    EXPECT_EQ(g_inputs, c.inputsAfter);
    EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
  }
}

// A second Begin starts the counts of the sequence afresh.
TEST_F(Encoder, SecondBeginResetsSequenceState) {
  ASSERT_EQ(Set(352, 288, [](VideoParamBlock& b) { b.word[VPB_FRAMES] = 5; }), VENC_OK);
  ASSERT_EQ(Begin(), VENC_OK);
  g.seq.picturesCoded = 5;
  g.seq.fullnessOffset = -1234;
  g.seq.segmentBaseDisplay = 9;
  g.seq.gopStartDisplay = 9;
  std::memset(g.filterBlock.start, 0x77, 64);
  EXPECT_EQ(Encode(), VENC_ALL_CODED);
  ASSERT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
  ASSERT_EQ(Set(352, 288, [](VideoParamBlock& b) { b.word[VPB_FRAMES] = 5; }), VENC_OK);
  ASSERT_EQ(Begin(), VENC_OK);
  EXPECT_EQ(g.seq.picturesCoded, 0u);
  EXPECT_EQ(g.seq.fullnessOffset, 0);
  EXPECT_EQ(g.seq.segmentBaseDisplay, 0u);
  EXPECT_EQ(g.seq.gopStartDisplay, 0u);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(g.filterBlock.start[i], 0) << i;
  EXPECT_EQ(Encode(), VENC_OK);
  EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
}

// A table that Begin needs and cannot load fails it with 4, and Begin
// leaves nothing behind; a table it does not need changes nothing.
TEST_F(Encoder, MissingTablesFailBeginAndUnwind) {
  struct Case { const char* table; DWORD result; } cases[] = {
      {"FINTQTBLALT", VENC_NO_MEMORY},  // the intra matrix is reinstalled at Begin
      {"TBL1EHUFF", VENC_NO_MEMORY},
      {"MDL8EHUFF", VENC_NO_MEMORY},
      {"FNONQTBLALT", VENC_OK},         // the apply installed the flat non-intra matrix
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    ASSERT_EQ(Set(352, 288), VENC_OK);
    HideBinResourceForTest(c.table, true);
    EXPECT_EQ(Begin(), c.result);
    HideBinResourceForTest(c.table, false);
    if (c.result != VENC_OK) {
      EXPECT_EQ(g.vlcUsers, 0u);
      EXPECT_FALSE(g_vlcTables.loaded);
      EXPECT_EQ(g_workerThread, nullptr);
      for (const FrameStoreEntry& e : g.frameStore) EXPECT_EQ(e.handle, nullptr);
      EXPECT_EQ(g.rgbWork.handle, nullptr);
      EXPECT_EQ(g.fieldRecords.handle, nullptr);
      EXPECT_EQ(g.currentInput.plane[0].handle, nullptr);
      EXPECT_EQ(g.referenceA.plane[0].handle, nullptr);
      EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_WRONG_STATE);
      ASSERT_EQ(Begin(), VENC_OK);
    }
    EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
  }
}

// The coded size comes from the output header, which the parameter checks
// leave alone: Begin refuses a size it cannot code and allocates nothing.
TEST_F(Encoder, BeginRefusesAnOutputItCannotCode) {
  struct Case { LONG w, h; DWORD result; } cases[] = {
      {721, 576, VENC_BAD_PARAM}, {720, 577, VENC_BAD_PARAM}, {-720, 576, VENC_BAD_PARAM},
      {720, -576, VENC_BAD_PARAM}, {15, 288, VENC_BAD_PARAM}, {352, 15, VENC_BAD_PARAM},
      {16, 16, VENC_OK}, {720, 576, VENC_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    ASSERT_EQ(Set(352, 288, [](VideoParamBlock& b) { b.word[VPB_BITRATE] = 8000000; }),
              VENC_OK);
    out.biWidth = c.w;
    out.biHeight = c.h;
    EXPECT_EQ(Begin(), c.result);
    if (c.result == VENC_OK) {
      EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
    } else {
      EXPECT_EQ(g.vlcUsers, 0u);
      EXPECT_EQ(g.frameStore[0].handle, nullptr);
    }
  }
}

TEST_F(Encoder, GetMaxBitRateLeavesARunningSequenceAlone) {
  ASSERT_EQ(Set(352, 288, [](VideoParamBlock& b) { b.word[VPB_BITRATE] = 3000000; }), VENC_OK);
  VideoParamBlock other = block;
  other.word[VPB_BITRATE] = 1000000;
  VideoParamRecord r{&in, &out, &other};
  DWORD rate = 0;
  ASSERT_EQ(Begin(), VENC_OK);
  ASSERT_EQ(QzVideoEncodeGetMaxBitRate(&r, &rate), VENC_OK);
  EXPECT_EQ(rate, 2000000u);
  EXPECT_EQ(g.params.maxBitRate, 15000000u);
  EXPECT_EQ(g.params.twoPassMinRate, 1500000u);
  ASSERT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
  ASSERT_EQ(QzVideoEncodeGetMaxBitRate(&r, &rate), VENC_OK);
  EXPECT_EQ(g.params.maxBitRate, 2000000u);
  EXPECT_EQ(g.params.twoPassMinRate, 500000u);
}

TEST_F(Encoder, QuantiserMatricesAndTheirTables) {
  ASSERT_EQ(Set(352, 288), VENC_OK);  // interlaced: alternate scan
  uint16_t table[32][64];
  WORD custom[64];
  for (int i = 0; i < 64; ++i) custom[i] = static_cast<WORD>(i == 0 ? 8 : 30);
  struct Case {
    const char* name;
    const WORD* matrix;
    DWORD intra;
    DWORD load;
    const char* builtIn;  // table it must equal, or null: computed
  } cases[] = {
      {"default intra", kDefaultIntraMatrix, 1, 0, "FINTQTBLALT"},
      {"custom intra", custom, 1, 1, nullptr},
      {"built-in non-intra", kBuiltinNonIntraMatrix, 0, 1, "FNONQTBLALT"},
      {"custom non-intra", custom, 0, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(QzVideoEncodeSetQtable(handle, const_cast<WORD*>(c.matrix), c.intra), VENC_OK);
    EXPECT_EQ(c.intra ? g.quant.loadIntra : g.quant.loadNonIntra, c.load);
    const WORD* recip = c.intra ? g.quant.intraReciprocal : g.quant.nonIntraReciprocal;
    if (c.builtIn) {
      ASSERT_EQ(LoadBinResource(table, c.builtIn, nullptr), 0);
    } else {
      std::memset(table, 0, sizeof table);
      BuildQuantTable(table, c.matrix, 1);
    }
    for (int k = 64; k < 32 * 64; ++k) ASSERT_EQ(recip[k], table[k / 64][k % 64]) << k;
    // Stored in the alternate scan, fetched in natural order.
    const WORD* scan = c.intra ? g.quant.intraScan : g.quant.nonIntraScan;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(scan[i], c.matrix[kAlternateScan[i]]);
  }
  // The flat matrix clears the non-intra load flag.
  WORD flat[64];
  for (WORD& v : flat) v = 16;
  ASSERT_EQ(QzVideoEncodeSetQtable(handle, flat, 0), VENC_OK);
  EXPECT_EQ(g.quant.loadNonIntra, 0u);
}

// Intra set-up: I pictures only, reconstructed into reference A; no second
// reference, no motion arrays, quantiser 8 and no matrices sent.
TEST_F(Encoder, IntraSetupSequence) {
  ASSERT_EQ(Set(352, 288, [](VideoParamBlock& b) {
              b.word[VPB_INTRA_SETUP] = 1;
              b.word[VPB_MAX_GROUP_INTERVAL] = 1;
            }),
            VENC_OK);
  ASSERT_EQ(Begin(), VENC_OK);
  EXPECT_EQ(g.referenceB.plane[0].handle, nullptr);
  EXPECT_NE(g.referenceA.plane[0].handle, nullptr);
  EXPECT_EQ(g.reconstruction, &g.referenceA);
  EXPECT_EQ(g.backward, &g.referenceA);
  EXPECT_EQ(g.motion[0][0], nullptr);
  EXPECT_EQ(g.params.quantValue, 8u);
  EXPECT_EQ(g.quant.loadIntra, 0u);
  EXPECT_EQ(g.quant.loadNonIntra, 0u);
  EXPECT_NE(g.currentInput.plane[0].handle, nullptr);
  EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
}

// The debug keys of "Qz2Video2.ini" and BitRate Mode choose the two-pass
// mode and the statistics file.
TEST_F(Encoder, DebugSettingsChooseTheTwoPassMode) {
  char dir[] = "/tmp/venc_ini_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string ini = std::string(dir) + "/Qz2Video2.ini";
  struct Case {
    const char* name;
    const char* twoPass2Only;  // null: key absent
    const char* referName;     // null: key absent
    DWORD bitRateMode, pass;
    DWORD mode;
    const char* statsName;
  } cases[] = {
      {"no debug keys", nullptr, nullptr, 0, 0, 0, ""},
      {"TwoPass2Only 0", "0", "Other.inf", 0, 0, 0, ""},
      {"TwoPass2Only with ReferName", "1", "Pass1.inf", 0, 0, 2, "Pass1.inf"},
      {"TwoPass2Only, default name", "1", nullptr, 0, 0, 2, "Refer.inf"},
      {"two-pass, first pass", nullptr, nullptr, 3, 1, 1, "stats.inf"},
      {"two-pass, second pass", "1", "Pass1.inf", 3, 2, 2, "stats.inf"},
  };
  g_debugProfileName = ini.c_str();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(ini.c_str());
    if (c.twoPass2Only) {
      ASSERT_TRUE(WritePrivateProfileStringA("DEBUG", "TwoPass2Only", c.twoPass2Only, ini.c_str()));
    }
    if (c.referName) {
      ASSERT_TRUE(WritePrivateProfileStringA("DEBUG", "ReferName", c.referName, ini.c_str()));
    }
    ASSERT_EQ(Set(352, 288, [&](VideoParamBlock& b) {
                b.word[VPB_BITRATE_MODE] = c.bitRateMode;
                b.word[VPB_MAX_BITRATE] = 15000000;
              }),
              VENC_OK);
    formats[0] = &in;
    formats[1] = &out;
    begin = VideoBeginRecord{};
    begin.resultCell = &cell;
    begin.pass = c.pass;
    const std::string stats = std::string(dir) + "/stats.inf";
    begin.statsName = stats.c_str();
    // No first pass has written statistics for the second pass to read.
    ASSERT_EQ(QzVideoEncodeBegin(handle, formats, &begin), c.mode == 2 ? VENC_STATS_FILE : VENC_OK);
    EXPECT_EQ(g.twoPassMode, c.mode);
    if (c.mode == 2 && c.bitRateMode != 3) {
      EXPECT_STREQ(g.statsName, c.statsName);
    } else if (c.mode) {
      EXPECT_EQ(std::string(g.statsName), stats);
    }
    if (c.mode == 2) continue;
    EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
    // Only a first pass keeps its parameters for the Begin that follows.
    EXPECT_EQ(g.paramsSet, c.mode == 1 ? 1u : 0u);
    std::remove(stats.c_str());
    std::remove((std::string(dir) + "/stats.INF2").c_str());
    std::remove((std::string(dir) + "/stats.VEC").c_str());
  }
  g_debugProfileName = "Qz2Video2.ini";
  std::remove(ini.c_str());
  rmdir(dir);
}

// The worker's events carry its thread id; each Begin has a new worker.
TEST_F(Encoder, EventNamesFollowTheWorker) {
  DWORD ids[2] = {};
  for (DWORD& id : ids) {
    ASSERT_EQ(Set(352, 288), VENC_OK);
    ASSERT_EQ(Begin(), VENC_OK);
    id = g_workerThreadId;
    char name[32];
    for (const char* format : {"VidEvent%lX", "ApvEvent%lX"}) {
      std::snprintf(name, sizeof name, format, static_cast<unsigned long>(id));
      HANDLE e = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
      EXPECT_NE(e, nullptr) << name;
      if (e) CloseHandle(e);
    }
    ASSERT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
    std::snprintf(name, sizeof name, "VidEvent%lX", static_cast<unsigned long>(id));
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name), nullptr);
  }
  EXPECT_NE(ids[0], ids[1]);
}

// Close of a begun sequence stops the worker and frees the sequence first.
TEST_F(Encoder, CloseEndsTheSequenceFirst) {
  ASSERT_EQ(Set(720, 576), VENC_OK);
  ASSERT_EQ(Begin(), VENC_OK);
  ASSERT_EQ(QzVideoEncodeClose(handle), VENC_OK);
  EXPECT_EQ(g_workerThread, nullptr);
  EXPECT_EQ(g.begun, 0u);
  EXPECT_EQ(g.vlcUsers, 0u);
  EXPECT_EQ(g.frameStore[0].handle, nullptr);
  EXPECT_EQ(g.referenceA.plane[0].handle, nullptr);
  handle = QzVideoEncodeOpen();
  ASSERT_NE(handle, nullptr);
}

// End forgets the caller's matrices; the next Begin reinstalls the
// built-in ones unless the caller sets new ones.
TEST_F(Encoder, BeginReinstallsTheBuiltInMatrices) {
  WORD custom[64];
  for (int i = 0; i < 64; ++i) custom[i] = static_cast<WORD>(i == 0 ? 8 : 40);
  ASSERT_EQ(Set(352, 288), VENC_OK);
  ASSERT_EQ(QzVideoEncodeSetQtable(handle, custom, 1), VENC_OK);
  ASSERT_EQ(Begin(), VENC_OK);
  EXPECT_EQ(g.quant.loadIntra, 1u);
  EXPECT_EQ(g.quant.intraScan[1], 40);
  ASSERT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
  EXPECT_EQ(g.quant.intraSet, 0u);
  EXPECT_EQ(g.quant.nonIntraSet, 0u);
  ASSERT_EQ(Set(352, 288), VENC_OK);
  ASSERT_EQ(Begin(), VENC_OK);
  EXPECT_EQ(g.quant.loadIntra, 0u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(g.quant.intraScan[i], kDefaultIntraMatrix[kAlternateScan[i]]);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(g.quant.nonIntraScan[i], 16);  // the apply's flat matrix
  EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
}

}  // namespace
