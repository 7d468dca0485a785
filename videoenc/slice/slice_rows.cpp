// The frame family's picture with its rows on a RowQueue: a row ahead is
// decided and transformed (I rows loaded from the current picture first, P
// and B decisions reading its samples themselves); the coding
// thread walks the rows through the macroblock layer in order, the quantiser
// and the bits being rate control's; a row behind (I and P pictures) is
// transformed back, its prediction added and stored into the picture later
// pictures predict from. Rows ahead read the references and the current
// picture and write only their own entries; rows behind write only their
// own lines of the reconstruction, which no row of the same picture reads.
//
// With more than one thread a row ahead also codes its macroblocks, into a
// bit buffer of its own, with the quantisers of the last slice the walk
// coded of the picture's type: in rate control's steady state every
// macroblock of a slice gets one quantiser that follows from the slice's,
// and a slice starts byte-aligned with its predictors reset, so a row's bits
// depend only on that quantiser and the row's decisions. The walk takes such
// a row when the slice it starts is the one the row assumed (quantiser and
// macroblock layer state) and rate control, stepped over the row's bits,
// gives every macroblock the row's quantiser without truncation; else it
// codes the row itself.
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "bitstream/quantise.h"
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
  // Rows ahead code their macroblocks, from the layer's state and context
  // as they stood when the picture began.
  bool guess = false;
  // With more than one thread the walk leaves the levels to the rows
  // behind to dequantise; alone it dequantises them itself (no copy).
  bool defer = false;
  MacroblockState layer;
  MacroblockContext ctx;
};

// A row ahead coded with guessed quantisers.
struct RowGuess {
  bool valid = false;
  int32_t sliceQuantiser = 0;
  int32_t quantiserCode = 0;   // of every macroblock
  MacroblockState start;       // the layer's state at the slice start it assumed
  MacroblockState end;         // and after its last macroblock
  std::vector<int32_t> bits;   // by macroblock
  BitWriter writer;
  std::vector<uint8_t> bytes;  // what writer stores
};

// Room for a guessed row's bits, per macroblock; a row that needs more is
// coded by the walk.
constexpr size_t kGuessBytesPerMacroblock = 256;

RowsPicture g_rows;
void (*g_nextPrelude)(uint32_t row) = nullptr;
std::unique_ptr<RowQueue> g_queue;
// The dequantised coefficients the walk leaves for the rows behind, by
// PictureBlockBuffer entry.
std::vector<MacroblockBlocks> g_recon;
// What the rows behind need to dequantise the levels the walk leaves in
// g_recon, by entry.
std::vector<DeferredDequantisation> g_deferred;
// The work copies and predictions of each thread's rows.
thread_local InterWork t_work;
// Set on the thread that walks the rows.
thread_local bool t_walk = false;
// The guessed rows of the picture, by row.
std::vector<RowGuess> g_guesses;
// The quantisers of the last slice the walk coded, by picture type: the
// slice quantiser above eight bits of its macroblocks' quantiser_scale_code
// (that of its last macroblock); 0 before the first.
std::atomic<uint32_t> g_lastQuantisers[kPictureB + 1];

// A row ahead's macroblocks through the macroblock layer, with the
// quantisers of the last slice coded, into the row's guess.
void GuessRow(int32_t row, int32_t first, int32_t count) {
  const SliceCoder& s = g_slice;
  RowGuess& g = g_guesses[size_t(row)];
  g.valid = false;
  const uint32_t last = g_lastQuantisers[g_rows.type].load(std::memory_order_relaxed);
  if (last == 0) return;
  g.sliceQuantiser = int32_t(last >> 8);
  g.quantiserCode = int32_t(last & 0xFF);
  MacroblockState& mb = g.end;
  mb = g_rows.layer;
  // What the slice header sets.
  mb.dcPredictor[0] = mb.dcPredictor[1] = mb.dcPredictor[2] = 128;
  mb.rememberedCode = kQuantiserCodeTable[g.sliceQuantiser];
  BeginSliceState(mb, g_rows.type, first);
  g.start = mb;
  g.writer = BitWriter{};
  SetBitWriterOutput(g.writer, g.bytes.data(), g.bytes.size());
  MacroblockContext ctx = g_rows.ctx;
  ctx.writer = &g.writer;
  const bool reference = g_rows.type != kPictureB;
  if (g_rows.type == kPictureI) {
    for (int32_t i = 0, m = first; i < count; ++i, ++m)
      g.bits[size_t(i)] = CodeMacroblockWith(
          ctx, mb, {&s.pictureBlocks[m], &g_recon[m], &g_deferred[m], 0, s.fieldDct ? s.fieldRecords[2 * m + 1] : 0,
                    i == count - 1},
          g.quantiserCode, false);
  } else {
    InterSliceCoder& coder = FrameSliceCoder(g_rows.type);
    SliceMacroblock at{0, first, 0, row, &t_work, &mb};
    for (; at.i < count; ++at.i, ++at.m, ++at.column) {
      coder.SetLayerVectors(at);
      g.bits[size_t(at.i)] = CodeMacroblockWith(
          ctx, mb,
          {&s.pictureBlocks[at.m], reference ? &g_recon[at.m] : nullptr, reference ? &g_deferred[at.m] : nullptr,
           coder.Mode(at), coder.DctType(at), at.i == count - 1},
          g.quantiserCode, false);
      coder.Coded(at);
    }
  }
  g.valid = !g.writer.overflow;
}

// The state a slice's coding reads before writing it: equal in two states,
// the same macroblocks with the same quantisers code the same bits and
// leave the same state (keepCount aside: it counts only with truncation).
bool SameSliceStart(const MacroblockState& a, const MacroblockState& b) {
  return a.pictureCodingType == b.pictureCodingType && a.progressive == b.progressive &&
         a.frameMotionType == b.frameMotionType && a.firstInSlice == b.firstInSlice &&
         a.previousCodedIndex == b.previousCodedIndex && a.macroblockIndex == b.macroblockIndex &&
         a.forwardFCode == b.forwardFCode && a.backwardFCode == b.backwardFCode &&
         a.rememberedCode == b.rememberedCode &&
         // The P and B coders set every vector of a macroblock before it is
         // coded; I macroblocks carry them through.
         (a.pictureCodingType != kPictureI || std::memcmp(a.vector, b.vector, sizeof a.vector) == 0) &&
         std::memcmp(a.fieldSelect, b.fieldSelect, sizeof a.fieldSelect) == 0 &&
         std::memcmp(a.pmv, b.pmv, sizeof a.pmv) == 0 &&
         std::memcmp(a.dcPredictor, b.dcPredictor, sizeof a.dcPredictor) == 0;
}

bool SameContext(const MacroblockContext& a, const MacroblockContext& b) {
  return a.tables == b.tables && a.quant == b.quant && a.alternateScan == b.alternateScan &&
         a.intraVlcFormat == b.intraVlcFormat;
}

// The macroblock layer's state after a guessed row, into the walk's. The
// picture's values (type, progressive, f_codes: equal, SameSliceStart saw
// to it) are not written, for rows ahead read them meanwhile; keepCount is
// the walk's own.
void TakeRowState(MacroblockState& mb, const MacroblockState& row) {
  mb.typeIndex = row.typeIndex;
  std::memcpy(mb.vector, row.vector, sizeof mb.vector);
  std::memcpy(mb.fieldSelect, row.fieldSelect, sizeof mb.fieldSelect);
  mb.frameMotionType = row.frameMotionType;
  mb.dctType = row.dctType;
  mb.firstInSlice = row.firstInSlice;
  mb.lastInSlice = row.lastInSlice;
  mb.previousCodedIndex = row.previousCodedIndex;
  mb.macroblockIndex = row.macroblockIndex;
  mb.quantiserCode = row.quantiserCode;
  mb.truncate = row.truncate;
  mb.coefficients = row.coefficients;
  mb.reconstruction = row.reconstruction;
  mb.deferred = row.deferred;
  mb.levels = row.levels;
  std::memcpy(mb.levelMasks, row.levelMasks, sizeof mb.levelMasks);
  mb.codedBlockPattern = row.codedBlockPattern;
  mb.skipped = row.skipped;
  mb.rememberedCode = row.rememberedCode;
  mb.rememberedType = row.rememberedType;
  std::memcpy(mb.pmv, row.pmv, sizeof mb.pmv);
  std::memcpy(mb.dcPredictor, row.dcPredictor, sizeof mb.dcPredictor);
  mb.headerResult = row.headerResult;
  mb.headerIncrement = row.headerIncrement;
}

// The walk, at the start of a slice of count macroblocks (the header
// written): takes the row's guess when it holds, its bits appended and the
// layer's state and the position moved on past it.
bool TakeGuessedRow(int32_t count) {
  SliceCoder& s = g_slice;
  if (!g_rows.guess || count != g_rows.mbColumns || s.pos.column != 0) return false;
  const RowGuess& g = g_guesses[size_t(s.pos.row)];
  if (!g.valid || g.sliceQuantiser != s.sliceQuantiser || !SameSliceStart(g.start, s.mb) ||
      !SameContext(g_rows.ctx, s.ctx) || !s.rate.codedMacroblocks ||
      !s.rate.codedMacroblocks(g_rows.type, g.quantiserCode, g.bits.data(), count))
    return false;
  AppendWrittenBits(*s.ctx.writer, g.bytes.data(), g.writer);
  TakeRowState(s.mb, g.end);
  for (int32_t i = 0; i < count; ++i) AdvanceMacroblock();
  return true;
}

// After each slice the walk codes: its quantisers for the rows ahead.
void NoteSliceQuantisers() {
  const SliceCoder& s = g_slice;
  g_lastQuantisers[g_rows.type].store((uint32_t(s.sliceQuantiser) << 8) | uint32_t(s.mb.quantiserCode & 0xFF),
                                      std::memory_order_relaxed);
}

int32_t LumaOffsetOf(int32_t row) { return 16 * row * g_slice.pos.lumaStride; }
int32_t ChromaOffsetOf(int32_t row) { return 8 * row * g_slice.pos.chromaStride; }

void AheadRow(uint32_t r, const void*) {
  const SliceCoder& s = g_slice;
  const int32_t row = int32_t(r), count = g_rows.mbColumns, first = row * count;
  if (g_rows.prelude) g_rows.prelude(r);
  int16_t* const blocks = &s.pictureBlocks[first].block[0][0];
  if (g_rows.type != kPictureI) {
    // The decisions read the samples from the picture itself.
    DecideInterSlice(FrameSliceCoder(g_rows.type), first, 0, row, count, t_work);
  } else {
    LoadMacroblocksAt(blocks, s.current, count, LumaOffsetOf(row), ChromaOffsetOf(row));
    int32_t* const records = s.fieldDct ? s.fieldRecords + 2 * first : nullptr;
    if (records)
      for (int32_t i = 0; i < count; ++i)
        DecideFieldDct(s.intraReference, &s.pictureBlocks[first + i].block[0][0], records + 2 * i);
    fnForwardDct(blocks, blocks, 6 * count, records);
  }
  // The walk codes the row it waits for itself.
  if (g_rows.guess && !(t_walk && row == g_slice.pos.row)) GuessRow(row, first, count);
}

void BehindRow(uint32_t r, const void*) {
  const SliceCoder& s = g_slice;
  const int32_t row = int32_t(r), count = g_rows.mbColumns, first = row * count;
  MacroblockBlocks* const recon = &g_recon[first];
  if (g_rows.defer)
    for (int32_t i = 0; i < count; ++i) DequantiseDeferred(*s.ctx.quant, g_deferred[first + i], &recon[i]);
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
  if (type != kPictureI) FitFrameDecisions(s.macroblocks);
  t_walk = true;
  const uint32_t threads = MotionThreads();
  g_rows.guess = threads > 1 && s.rate.codedMacroblocks != nullptr;
  g_rows.defer = threads > 1;
  if (type != kPictureB && g_recon.size() < size_t(s.macroblocks)) {
    g_recon.resize(size_t(s.macroblocks));
    g_deferred.resize(size_t(s.macroblocks));
  }
  const size_t rows = size_t(s.macroblocks / mbColumns);
  if (g_rows.guess) {
    if (g_guesses.size() < rows) g_guesses.resize(rows);
    for (RowGuess& g : g_guesses) {
      g.valid = false;
      if (g.bits.size() < size_t(mbColumns)) g.bits.resize(size_t(mbColumns));
      if (g.bytes.size() < kGuessBytesPerMacroblock * size_t(mbColumns))
        g.bytes.resize(kGuessBytesPerMacroblock * size_t(mbColumns));
    }
    g_rows.layer = s.mb;
    g_rows.ctx = s.ctx;
  }
  g_rows.type = type;
  g_rows.mbColumns = mbColumns;
  g_rows.prelude = g_nextPrelude;
  g_nextPrelude = nullptr;
  g_rows.begun = true;
  if (!g_queue || g_queue->Threads() != threads) g_queue = std::make_unique<RowQueue>(threads);
  // Rows that carry a prelude are long, and with guessed rows the walk's
  // own share is small: the walk waiting for a row takes the next row
  // nobody has taken meanwhile.
  g_queue->Begin(uint32_t(s.macroblocks / mbColumns), AheadRow, type == kPictureB ? nullptr : BehindRow,
                 nullptr, g_rows.prelude != nullptr || g_rows.guess);
}

void EncodeSliceIRows(int32_t count) {
  SliceCoder& s = g_slice;
  const int32_t row = s.pos.row;
  g_queue->WaitAhead(uint32_t(row));
  StartSliceCoding(kPictureI, 4);
  const int32_t first = s.pos.mbIndex;
  if (!TakeGuessedRow(count))
    for (int32_t i = 0; i < count; ++i)
      CodeSliceMacroblock(&s.pictureBlocks[first + i], &g_recon[first + i], 0,
                          s.fieldDct ? s.fieldRecords[2 * (first + i) + 1] : 0, i == count - 1,
                          g_rows.defer ? &g_deferred[first + i] : nullptr);
  NoteSliceQuantisers();
  g_queue->Behind(uint32_t(row));
  EndSliceCoding(count, s.pos.row - row);
}

namespace {

void EncodeInterSliceRows(int32_t type, int32_t lowestQuantiser, int32_t count) {
  SliceCoder& s = g_slice;
  const int32_t row = s.pos.row;
  g_queue->WaitAhead(uint32_t(row));
  StartSliceCoding(type, lowestQuantiser);
  const int32_t first = s.pos.mbIndex;
  // B pictures are not references: no reconstruction entries.
  if (!TakeGuessedRow(count))
    CodeSliceLayer(FrameSliceCoder(type), first, count, type == kPictureP ? &g_recon[first] : nullptr,
                   type == kPictureP && g_rows.defer ? &g_deferred[first] : nullptr);
  NoteSliceQuantisers();
  EndSliceCoding(count, s.pos.row - row);
  if (type == kPictureP) g_queue->Behind(uint32_t(row));
}

}  // namespace

void EncodeSlicePRows(int32_t count) { EncodeInterSliceRows(kPictureP, 3, count); }

void EncodeSliceBRows(int32_t count) { EncodeInterSliceRows(kPictureB, 4, count); }

void FinishPictureRows() {
  if (!g_rows.begun) return;
  g_queue->Finish();
  g_rows.begun = false;
}

}  // namespace venc
