// The frame family's picture with its rows on a RowQueue: a row ahead is
// loaded from the current picture, decided and transformed; the coding
// thread walks the rows through the macroblock layer in order, the quantiser
// and the bits being rate control's; a row behind (I and P pictures) is
// transformed back, its prediction added and stored into the picture later
// pictures predict from. Rows ahead read the references and the current
// picture and write only their own entries; rows behind write only their
// own lines of the reconstruction, which no row of the same picture reads.
#include <memory>
#include <vector>

#include "motion/motion.h"
#include "slice/inter_common.h"
#include "slice/row_queue.h"
#include "slice/slice.h"
#include "transform/dct.h"

namespace venc {

namespace {

// The picture whose rows are on the queue.
struct RowsPicture {
  int32_t type = kPictureI;
  int32_t mbColumns = 0;
  void (*prelude)(uint32_t row) = nullptr;
  bool begun = false;
};

RowsPicture g_rows;
void (*g_nextPrelude)(uint32_t row) = nullptr;
std::unique_ptr<RowQueue> g_queue;
// The dequantised coefficients the walk leaves for the rows behind, by
// PictureBlockBuffer entry.
std::vector<MacroblockBlocks> g_recon;
// The work copies and predictions of each thread's rows.
thread_local InterWork t_work;

int32_t LumaOffsetOf(int32_t row) { return 16 * row * g_slice.pos.lumaStride; }
int32_t ChromaOffsetOf(int32_t row) { return 8 * row * g_slice.pos.chromaStride; }

void AheadRow(uint32_t r, const void*) {
  const SliceCoder& s = g_slice;
  const int32_t row = int32_t(r), count = g_rows.mbColumns, first = row * count;
  if (g_rows.prelude) g_rows.prelude(r);
  int16_t* const blocks = &s.pictureBlocks[first].block[0][0];
  LoadMacroblocksAt(blocks, s.current, count, LumaOffsetOf(row), ChromaOffsetOf(row));
  if (g_rows.type != kPictureI) {
    DecideInterSlice(FrameSliceCoder(g_rows.type), first, 0, row, count, t_work);
    return;
  }
  int32_t* const records = s.fieldDct ? s.fieldRecords + 2 * first : nullptr;
  if (records)
    for (int32_t i = 0; i < count; ++i)
      DecideFieldDct(s.intraReference, &s.pictureBlocks[first + i].block[0][0], records + 2 * i);
  fnForwardDct(blocks, blocks, 6 * count, records);
}

void BehindRow(uint32_t r, const void*) {
  const SliceCoder& s = g_slice;
  const int32_t row = int32_t(r), count = g_rows.mbColumns, first = row * count;
  MacroblockBlocks* const recon = &g_recon[first];
  if (g_rows.type == kPictureP) {
    ReconstructInterSlice(FrameSliceCoder(kPictureP), first, 0, row, count, recon, LumaOffsetOf(row),
                          ChromaOffsetOf(row), t_work);
    return;
  }
  int16_t* const words = &recon[0].block[0][0];
  fnInverseDct(words, words, 6 * count, s.fieldDct ? s.fieldRecords + 2 * first : nullptr);
  StoreMacroblocksAt(words, s.reconstruction, count, LumaOffsetOf(row), ChromaOffsetOf(row));
}

}  // namespace

void SetNextPicturePrelude(void (*prelude)(uint32_t row)) { g_nextPrelude = prelude; }

void BeginFrameRows(int32_t mbColumns) {
  FinishPictureRows();
  SliceCoder& s = g_slice;
  SlicePosition& p = s.pos;
  p.mbIndex = 0;
  p.column = 0;
  p.row = 0;
  p.lumaOffset = 0;
  p.chromaOffset = 0;
  const int32_t type = s.mb.pictureCodingType;
  if (type != kPictureI) FitFrameDecisions(s.macroblocks, type == kPictureP);
  if (type != kPictureB && g_recon.size() < size_t(s.macroblocks)) g_recon.resize(size_t(s.macroblocks));
  g_rows.type = type;
  g_rows.mbColumns = mbColumns;
  g_rows.prelude = g_nextPrelude;
  g_nextPrelude = nullptr;
  g_rows.begun = true;
  const uint32_t threads = MotionThreads();
  if (!g_queue || g_queue->Threads() != threads) g_queue = std::make_unique<RowQueue>(threads);
  // Rows that carry a prelude are long: the walk waiting for one takes the
  // next row nobody has taken meanwhile.
  g_queue->Begin(uint32_t(s.macroblocks / mbColumns), AheadRow, type == kPictureB ? nullptr : BehindRow,
                 nullptr, g_rows.prelude != nullptr);
}

void EncodeSliceIRows(int32_t count) {
  SliceCoder& s = g_slice;
  const int32_t row = s.pos.row;
  g_queue->WaitAhead(uint32_t(row));
  StartSliceCoding(kPictureI, 4);
  const int32_t first = s.pos.mbIndex;
  for (int32_t i = 0; i < count; ++i)
    CodeSliceMacroblock(&s.pictureBlocks[first + i], &g_recon[first + i], 0,
                        s.fieldDct ? s.fieldRecords[2 * (first + i) + 1] : 0, i == count - 1);
  g_queue->Behind(uint32_t(row));
  EndSliceCoding(count, s.pos.row - row);
}

void EncodeSlicePRows(int32_t count) {
  const int32_t row = g_slice.pos.row;
  g_queue->WaitAhead(uint32_t(row));
  CodeDecidedInterSlice(FrameSliceCoder(kPictureP), kPictureP, 3, count, &g_recon[g_slice.pos.mbIndex]);
  g_queue->Behind(uint32_t(row));
}

void EncodeSliceBRows(int32_t count) {
  g_queue->WaitAhead(uint32_t(g_slice.pos.row));
  // Not a reference: no reconstruction entries.
  CodeDecidedInterSlice(FrameSliceCoder(kPictureB), kPictureB, 4, count, nullptr);
}

void FinishPictureRows() {
  if (!g_rows.begun) return;
  g_queue->Finish();
  g_rows.begun = false;
}

}  // namespace venc
