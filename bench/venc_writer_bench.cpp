// The encoder's macroblock writers alone: the coefficient codes of a
// macroblock's blocks (intra, and non-intra by coded_block_pattern) and the
// macroblock header, on levels drawn once from a fixed sequence shaped like
// a coded picture's: few levels, mostly 1, gathered at the low positions
// (sparse), or many more (dense, a high rate). Reports macroblocks per
// second.
// bench-link: venc_bitstream venc_transform
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bitstream/macroblock.h"
#include "bitstream/vlc_tables.h"

namespace {

using namespace venc;

struct Macroblock {
  MacroblockBlocks levels{};
  bool intra = false;
  int32_t pattern = 0;
};

// meanLevels: the mean count of levels in a coded block.
std::vector<Macroblock> MakeMacroblocks(int count, int meanLevels) {
  std::vector<Macroblock> out(static_cast<size_t>(count));
  uint32_t x = 2463534242u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (Macroblock& m : out) {
    m.intra = next() % 3 != 0;
    for (int b = 0; b < 6; ++b) {
      int16_t* block = m.levels.block[b];
      if (m.intra) block[0] = static_cast<int16_t>(96 + next() % 64);
      if (!m.intra && next() % 4 == 0) continue;
      if (!m.intra) m.pattern |= 1 << (5 - b);
      // Levels at growing distances: short runs near the start.
      int k = m.intra ? 1 : 0;
      const int levels = 1 + static_cast<int>(next() % (2 * meanLevels));
      for (int i = 0; i < levels && k < 64; ++i) {
        k += static_cast<int>(next() % (1 + 2 * i / 3 + (64 - k) / 24));
        if (k >= 64) break;
        const uint32_t r = next();
        const int magnitude = r % 100 < 70 ? 1 : r % 100 < 92 ? 2 + static_cast<int>(r >> 8) % 3
                                                               : 5 + static_cast<int>(r >> 8) % 60;
        block[k++] = static_cast<int16_t>((r >> 20) & 1 ? -magnitude : magnitude);
      }
    }
    if (!m.intra && m.pattern == 0) {
      m.pattern = 32;
      m.levels.block[0][0] = 1;
    }
  }
  return out;
}

void WriteAll(benchmark::State& state, int meanLevels, bool header) {
  const std::vector<Macroblock> mbs = MakeMacroblocks(2048, meanLevels);
  std::vector<uint8_t> buffer(mbs.size() * 1600);
  size_t bytes = 0;
  for (auto _ : state) {
    BitWriter w;
    SetBitWriterOutput(w, buffer.data(), buffer.size());
    ResetBitWriter(w);
    MacroblockContext ctx;
    ctx.writer = &w;
    ctx.tables = &BuiltinVlcTables();
    MacroblockState mb;
    mb.pictureCodingType = kPictureP;
    for (const Macroblock& m : mbs) {
      mb.typeIndex = m.intra ? MacroblockTypeP::kIntra : MacroblockTypeP::kMotionCoded;
      mb.codedBlockPattern = m.intra ? 63 : m.pattern;
      if (header) {
        mb.headerIncrement = 1;
        mb.vector[0][0][0] += 3;
        mb.vector[0][0][1] -= 1;
        if (mb.vector[0][0][0] > 40) mb.vector[0][0][0] = -40;
        if (mb.vector[0][0][1] < -40) mb.vector[0][0][1] = 40;
        WriteMacroblockHeader(ctx, mb);
      }
      WriteMacroblockBlocksP(ctx, mb, m.levels);
    }
    FlushBitWriter(w);
    bytes = w.byteCount;
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(mbs.size()));
  state.counters["bytes_per_mb"] = static_cast<double>(bytes) / static_cast<double>(mbs.size());
}

void BlocksSparse(benchmark::State& state) { WriteAll(state, 4, false); }
void BlocksDense(benchmark::State& state) { WriteAll(state, 12, false); }
void HeaderAndBlocksSparse(benchmark::State& state) { WriteAll(state, 4, true); }

BENCHMARK(BlocksSparse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BlocksDense)->Unit(benchmark::kMicrosecond);
BENCHMARK(HeaderAndBlocksSparse)->Unit(benchmark::kMicrosecond);

}  // namespace
