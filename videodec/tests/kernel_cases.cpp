// The decoder's kernel families for the kernel-check harness: the add
// kernels, the inverse transforms, the full-size stores, the motion-
// compensation primitives with the phase sets of the reduced geometries,
// and the reduced-size reconstruction sets.
#include "videodec/tests/kernel_cases.h"

#include <string>

#include "videodec/src/kernels.h"
#include "win32/system.h"

namespace vdectest {

using namespace orv::test::kernels;
using namespace vdec;

namespace {

// Blocks of 64 words, all of one kind: anything, legal coefficients (x16),
// sparse coefficients, the two extremes at random, low frequencies only,
// zero, and the flat extremes.
int16_t* Coefficients(Trial& t, const char* name, size_t count = 64) {
  // The kind is picked once per buffer, so the four blocks of a 256-word macroblock share it.
  // Kinds 0, 3, 5 and 6 keep what the fill wrote; 1, 2, 4 and 7 are written over in the loop.
  const int kind = t.Each(8);
  const Fill fills[8] = {Fill::kRandom, Fill::kRandom, Fill::kRandom, Fill::kEither,
                         Fill::kRandom, Fill::kLow,    Fill::kHigh,   Fill::kRandom};
  int16_t* b = t.Buffer<int16_t>(name, count, fills[kind], -32768, 32767);
  for (size_t i = 0; i < count; ++i) {
    switch (kind) {
      // -2048 * 16 is -32768 and 2047 * 16 is 32752, so the coefficient range just fits a word; a
      // wider one would wrap in the cast.
      case 1: b[i] = int16_t(t.Random(-2048, 2047) * 16); break;
      case 2: b[i] = t.Random() % 8 ? 0 : int16_t(t.Random(-256, 255) * 16); break;
      // Words 0..9 of a block are kept: the first line of eight and two words of the second. The
      // index is taken modulo 64, so the later blocks of a 256-word buffer get the same pattern.
      case 4: b[i] = i % 64 < 10 ? int16_t(t.Random(-64, 63) * 16) : 0; break;
      case 7: b[i] = 0; break;
      default: break;  // as filled
    }
  }
  return b;
}

// Residual words: the extremes among ordinary values, a wide range, or
// anything.
int16_t* Residual(Trial& t, const char* name, size_t count) {
  const int kind = t.Each(3);
  int16_t* r = t.Buffer<int16_t>(name, count, Fill::kRandom, -32768, 32767);
  for (size_t i = 0; i < count; ++i) {
    if (kind == 0) {
      const uint32_t pick = t.Random() % 8;
      // Extremes and ordinary words stand side by side in one line. Prediction 200 plus 32767 does
      // not fit a signed word, so an add that wraps instead of saturating gives 0 where 255 is
      // due.
      r[i] = int16_t(pick < 2 ? -32768 : pick < 4 ? 32767 : t.Random(-300, 300));
    } else if (kind == 1) {
      r[i] = int16_t(t.Random(-512, 512));
    }
  }
  return r;
}

// Prediction bytes: random, or black and white at random.
uint8_t* Samples(Trial& t, const char* name, size_t count, size_t misalign) {
  return t.Buffer<uint8_t>(name, count, t.Each({Fill::kRandom, Fill::kEither, Fill::kLow, Fill::kHigh}), 0, 255,
                           misalign);
}

// A reference plane whose rows are, in turn, random, black or white at
// random, alternating 255 and 254, near black (0..2), and around mid grey.
uint8_t* Plane(Trial& t, const char* name, int stride, int rows) {
  uint8_t* p = t.Buffer<uint8_t>(name, size_t(stride) * rows, Fill::kRandom, 0, 255);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < stride; ++x) {
      uint8_t& v = p[y * stride + x];
      switch (y % 5) {
        case 1: v = t.Random() & 1 ? 255 : 0; break;
        // Neighbours differ by one, which brings out the rounding: the mean of 254 and 255 is 255
        // when rounded up and 254 when truncated.
        case 2: v = x & 1 ? 255 : 254; break;
        case 3: v = uint8_t(t.Random(0, 2)); break;
        case 4: v = uint8_t(t.Random(120, 128)); break;
        default: break;
      }
    }
  return p;
}

KernelFamily AddFamily() {
  Family<AddKernels> f("videodec add", InitAddKernels);
  f.Add("addBlock", f.table.addBlock, [](Trial& t, decltype(AddKernels::addBlock) add) {
     const int16_t* r = Residual(t, "residual", 64);
     const int predStride = t.Each({8, 16, 24, 720});
     const int align = t.Each(16);  // of the prediction; the destination's differs
     const uint8_t* pred = Samples(t, "pred", size_t(predStride) * 8, size_t(align));
     const int stride = t.Each({16, 8, 720, 1440});
     // 7 is odd, so align * 7 % 16 takes all sixteen offsets as align does, in another order: 1
     // gives 7 and 3 gives 5, while 0 and 8 give themselves.
     uint8_t* dest = t.Output<uint8_t>("dest", size_t(stride) * 8, size_t(align * 7 % 16));
     t.Call([&] { add(r, pred, predStride, dest, stride); });
   }).Simd(ORV_CPU_SSE2).Repeat(2);
  f.Add("addPair", f.table.addPair, [](Trial& t, decltype(AddKernels::addPair) add) {
     const int16_t* left = Residual(t, "left", 64);
     const int16_t* right = Residual(t, "right", 64);
     // A pair reads sixteen prediction bytes a line, so 16 is the smallest stride here, where the
     // single block could use 8.
     const int predStride = t.Each({16, 32, 720});
     const int align = t.Each(16);  // of the prediction; the destination's differs
     const uint8_t* pred = Samples(t, "pred", size_t(predStride) * 8, size_t(align));
     // With 24 the lines alternate in alignment: offsets 0, 24 and 48 are 0, 8 and 0 modulo 16.
     const int stride = t.Each({16, 720, 1440, 24});
     uint8_t* dest = t.Output<uint8_t>("dest", size_t(stride) * 8, size_t(align * 3 % 16));
     t.Call([&] { add(left, right, pred, predStride, dest, stride); });
   }).Simd(ORV_CPU_SSE2).Repeat(2);
  f.Add("addChroma", f.table.addChroma, [](Trial& t, decltype(AddKernels::addChroma) add) {
     const int16_t* cb = Residual(t, "cb", 64);
     const int16_t* cr = Residual(t, "cr", 64);
     const int align = t.Each(16);  // of the prediction; the destination's differs
     // addChroma has no stride argument for the prediction: its lines lie 16 bytes apart, hence
     // the buffer of 16 * 8 bytes.
     const uint8_t* pred = Samples(t, "pred", 16 * 8, size_t(align));
     const int stride = t.Each({16, 720, 1440, 24});
     uint8_t* dest = t.Output<uint8_t>("dest", size_t(stride) * 8, size_t(align * 5 % 16));
     t.Call([&] { add(cb, cr, pred, dest, stride); });
   }).Simd(ORV_CPU_SSE2).Repeat(2);
  return f;
}

// The transforms work in place, so the block is input and result at once and no Output buffer is
// made.
KernelFamily IdctFamily() {
  Family<IdctKernels> f("videodec idct", InitIdctKernels);
  struct Slot {
    const char* name;
    // A reference, so that fn names the member inside f.table and not a copy of the pointer.
    IdctFn& fn;
    bool simd;
  };
  const Slot slots[] = {{"fast", f.table.fast, true},
                        {"fastLow", f.table.fastLow, true},
                        {"precise", f.table.precise, true},
                        {"preciseLow", f.table.preciseLow, true},
                        {"dc", f.table.dc, false},
                        {"halfWidth", f.table.halfWidth, true},
                        {"quarterWidth", f.table.quarterWidth, true},
                        {"halfSize", f.table.halfSize, true}};
  for (const Slot& s : slots) {
    f.Add(s.name, s.fn, [](Trial& t, IdctFn idct) {
       int16_t* b = Coefficients(t, "block");
       t.Call([&] { idct(b); });
     }).Repeat(250);
    // Simd names no case and acts on the one added last, so it has to follow its own Add within
    // the loop. dc is the one slot that skips it.
    if (s.simd) f.Simd(ORV_CPU_SSE2);
  }
  return f;
}

KernelFamily ReconFamily() {
  Family<ReconKernels> f("videodec recon", InitReconKernels);
  f.Add("storeLumaMacroblockFull", f.table.storeLumaMacroblockFull,
        [](Trial& t, decltype(ReconKernels::storeLumaMacroblockFull) store) {
          const int16_t* blocks = Coefficients(t, "blocks", 256);
          const int stride = t.Each({48, 16, 720});
          uint8_t* dest = t.Output<uint8_t>("dest", size_t(stride) * 16, size_t(t.Each(16)));
          // The kernel takes the upper and the lower eight lines as two destinations with one
          // stride. At stride 48 the lower half starts at byte 384.
          t.Call([&] { store(blocks, dest, dest + 8 * stride, stride); });
        })
      .Simd(ORV_CPU_SSE2)
      .Repeat(20);
  f.Add("storeChromaFull", f.table.storeChromaFull, [](Trial& t, decltype(ReconKernels::storeChromaFull) store) {
     const int16_t* cb = Coefficients(t, "cb");
     const int16_t* cr = Residual(t, "cr", 64);
     const int stride = t.Each({48, 16, 720});
     uint8_t* dest = t.Output<uint8_t>("dest", size_t(stride) * 8, size_t(t.Each(16)));
     t.Call([&] { store(cb, cr, dest, stride); });
   }).Simd(ORV_CPU_SSE2).Repeat(20);
  f.Add("storeLumaFull", f.table.storeLumaFull, [](Trial& t, decltype(ReconKernels::storeLumaFull) store) {
     const int16_t* b = Coefficients(t, "block");
     const int stride = t.Each({96, 8, 720});
     uint8_t* dest = t.Output<uint8_t>("dest", size_t(stride) * 8, size_t(t.Each(16)));
     t.Call([&] { store(b, dest, stride); });
   }).Simd(ORV_CPU_SSE2).Repeat(20);
  return f;
}

// One-source members read rows (+1) of width (+2) bytes from a plane of
// 64-byte rows at every alignment; the destination is 32 bytes a row.
void OneSource(Trial& t, McOneFn fn) {
  // The plane has room to spare: offset 15 plus 18 bytes of width ends at byte 33 of 64, and 16 +
  // 1 rows fit in 40. Larger offsets or row counts have to stay within this.
  const uint8_t* src = Plane(t, "src", 64, 40) + t.Each(16);
  const int rows = t.Each({16, 1, 4, 8});
  uint8_t* dst = t.Output<uint8_t>("dst", 32 * 16, size_t(t.Each({3, 0, 8})));
  t.Call([&] { fn(dst, src, 32, 64, rows); });
}

// Two-source members average A and B, each at every alignment.
void TwoSource(Trial& t, McTwoFn fn) {
  const uint8_t* src = Plane(t, "src", 64, 40);
  const uint8_t* a = src + t.Each(16);
  // Five rows down is one full cycle of Plane's row kinds, so a row of A meets a row of the same
  // kind in B. In the rows of 254 and 255, offsets 0 and 3 pair 254 with 255 and test the
  // rounding.
  const uint8_t* b = src + 64 * 5 + t.Each({0, 3, 6, 9, 12, 15});
  const int rows = t.Each({16, 1, 4, 8});
  uint8_t* dst = t.Output<uint8_t>("dst", 32 * 16, size_t(t.Each({3, 0, 8})));
  t.Call([&] { fn(dst, a, b, 32, 64, rows); });
}

// A phase member of a reduced geometry: sources at every alignment and
// row phase, B = A + n or further for the two-source ones.
void PhaseOneSource(Trial& t, McOneFn fn) {
  constexpr int ss = 48, ds = 24;
  const int align = t.Each(16);
  // align also picks the first row, 0..2. The row step of 48 bytes is a multiple of 16 and leaves
  // the alignment alone: align 7 gives row 1 and offset 55, which is 7 modulo 16.
  const uint8_t* s = Plane(t, "src", ss, 24) + ss * (align % 3) + align;
  const int rows = t.Each({8, 1, 2, 4});
  uint8_t* d = t.Output<uint8_t>("dst", size_t(ds) * 8);
  t.Call([&] { fn(d, s, ds, ss, rows); });
}

void PhaseTwoSource(Trial& t, McTwoFn fn) {
  constexpr int ss = 48, ds = 24;
  const int align = t.Each(16);
  const uint8_t* s = Plane(t, "src", ss, 24) + ss * (align % 3) + align;
  // B lies 1, 2 or 5 bytes to the right of A, or one row down and one byte right (ss + 1 = 49).
  const int bOffset = t.Each({1, 2, ss + 1, 5});
  const int rows = t.Each({8, 1, 2, 4});
  uint8_t* d = t.Output<uint8_t>("dst", size_t(ds) * 8);
  t.Call([&] { fn(d, s, s + bOffset, ds, ss, rows); });
}

// The case names are built from the table indices, so a name tells which entry it covers. Per
// table the families give 5 + 5 + 3 + 5 cases, 72 over the four tables; the phase sets follow.
KernelFamily McFamily() {
  Family<McKernels> f("videodec mc", InitMcKernels);
  // Indexed by family number, so the order has to match the constants, such as kMcTrunc, that the
  // loop compares with.
  static const char* const kFamilies[kMcFamilies] = {"exact", "up", "trunc", "pair"};
  const struct {
    const char* name;
    McMembers (&members)[kMcFamilies];
  } tables[] = {{"put", f.table.put},
                {"average", f.table.average},
                {"planarPut", f.table.planarPut},
                {"planarAverage", f.table.planarAverage}};
  for (const auto& table : tables)
    for (int family = 0; family < kMcFamilies; ++family) {
      const std::string at = std::string(table.name) + "[" + kFamilies[family] + "].";
      McMembers& m = table.members[family];
      f.Add(at + "copy", m.copy, OneSource).Simd(ORV_CPU_SSE2);
      f.Add(at + "vertical", m.vertical, OneSource).Simd(ORV_CPU_SSE2);
      if (family != kMcTrunc) {  // the truncating family has no four-point members
        f.Add(at + "fourPoint1", m.fourPoint1, OneSource).Simd(ORV_CPU_SSE2);
        f.Add(at + "fourPoint2", m.fourPoint2, OneSource).Simd(ORV_CPU_SSE2);
      }
      f.Add(at + "twoPoint", m.twoPoint, TwoSource).Simd(ORV_CPU_SSE2);
    }
  static const char* const kGeometries[kMcGeometries] = {"halfWidth", "halfSize", "quarterWidth"};
  for (int g = 0; g < kMcGeometries; ++g)
    for (bool average : {false, true}) {
      // Both branches are members of f.table, so the conditional yields an lvalue and s refers to
      // the table itself.
      McPhaseSet& s = average ? f.table.phaseAverage[g] : f.table.phasePut[g];
      const McGeometryShape shape = kMcShapes[g];
      const std::string at = std::string(average ? "phaseAverage[" : "phasePut[") + kGeometries[g] + "].";
      f.Add(at + "copy", s.copy, PhaseOneSource).Simd(ORV_CPU_SSE2);
      // Phases are registered from 1, and entry 0 of an axis is left out: a shape with 2 vertical
      // phases adds only vertical[1].
      for (int v = 1; v < shape.verticalPhases; ++v)
        f.Add(at + "vertical[" + std::to_string(v) + "]", s.vertical[v], PhaseOneSource).Simd(ORV_CPU_SSE2);
      for (int h = 1; h < shape.horizontalPhases; ++h)
        f.Add(at + "horizontal[" + std::to_string(h) + "]", s.horizontal[h], PhaseTwoSource).Simd(ORV_CPU_SSE2);
      // n runs over 1 and 2 while the table counts from 0, hence n - 1 in the name and the
      // subscript. A shape of 2 vertical and 4 horizontal phases would add 2 * 1 * 3 = 6 cases.
      for (int n = 1; n <= 2; ++n)
        for (int v = 1; v < shape.verticalPhases; ++v)
          for (int h = 1; h < shape.horizontalPhases; ++h)
            f.Add(at + "both[" + std::to_string(n - 1) + "][" + std::to_string(v) + "][" + std::to_string(h) + "]",
                  s.both[n - 1][v][h], PhaseOneSource)
                .Simd(ORV_CPU_SSE2);
    }
  return f;
}

// The reduced reconstruction members: residual blocks of random and
// extreme words, predictions 16 bytes a line, destinations 24 bytes a line.
constexpr int kPredStride = 16, kDestStride = 24;

// One set of inputs serves every reduced member; a case passes on only the parts its signature
// takes. Members are initialised in the order of their declaration, so the draws run in the same
// sequence whichever case asks.
struct ReducedInputs {
  const int16_t *a, *b;
  const uint8_t* pred;
  uint8_t* dest;
  explicit ReducedInputs(Trial& t)
      : a(Residual(t, "a", 64)),
        b(Residual(t, "b", 64)),
        pred(Samples(t, "pred", kPredStride * 16, size_t(t.Each({0, 1, 8})))),
        dest(t.Output<uint8_t>("dest", kDestStride * 16, size_t(t.Each({0, 3, 8})))) {}
};

// One case per member, by the member's type (the one-chroma adds share
// the luma add's).
void AddReduced(Family<ReducedReconKernels>& f, const std::string& name, AddLumaFn& slot) {
  // The slot's own type picks the overload. A non-const reference allows no conversion, so a
  // member whose signature none of the overloads takes does not compile.
  f.Add(name, slot, [](Trial& t, AddLumaFn fn) {
     ReducedInputs in(t);
     t.Call([&] { fn(in.a, in.pred, in.dest, kPredStride, kDestStride); });
   }).Simd(ORV_CPU_SSE2).Repeat(3);
}
void AddReduced(Family<ReducedReconKernels>& f, const std::string& name, AddChromaFn& slot) {
  f.Add(name, slot, [](Trial& t, AddChromaFn fn) {
     ReducedInputs in(t);
     t.Call([&] { fn(in.a, in.b, in.pred, in.dest, kPredStride, kDestStride); });
   }).Simd(ORV_CPU_SSE2).Repeat(3);
}
void AddReduced(Family<ReducedReconKernels>& f, const std::string& name, StoreLumaFn& slot) {
  f.Add(name, slot, [](Trial& t, StoreLumaFn fn) {
     ReducedInputs in(t);
     t.Call([&] { fn(in.a, in.dest, kDestStride); });
   }).Simd(ORV_CPU_SSE2).Repeat(3);
}
void AddReduced(Family<ReducedReconKernels>& f, const std::string& name, StoreChromaFn& slot) {
  f.Add(name, slot, [](Trial& t, StoreChromaFn fn) {
     ReducedInputs in(t);
     t.Call([&] { fn(in.a, in.b, in.dest, kDestStride); });
   }).Simd(ORV_CPU_SSE2).Repeat(3);
}
// The copies have no SIMD twins.
void AddReduced(Family<ReducedReconKernels>& f, const std::string& name, CopyBlockFn& slot) {
  f.Add(name, slot, [](Trial& t, CopyBlockFn fn) {
    ReducedInputs in(t);
    t.Call([&] { fn(in.pred, in.dest, kPredStride, kDestStride); });
  });
}
void AddReduced(Family<ReducedReconKernels>& f, const std::string& name, CopySkippedFn& slot) {
  f.Add(name, slot, [](Trial& t, CopySkippedFn fn) {
    ReducedInputs in(t);
    // There is a single stride argument, given as 12 bytes. pred holds 256 bytes and dest 384, and
    // a larger stride would have to keep the member inside both.
    t.Call([&] { fn(in.pred, in.dest, kDestStride / 2); });
  });
}

// Nine members in each of four geometries and fifteen of the half size make 51 cases.
KernelFamily ReducedFamily() {
  Family<ReducedReconKernels> f("videodec reduced recon", InitReducedReconKernels);
  const struct {
    const char* name;
    ReconGeometry& g;
  } geometries[] = {{"halfWidth.", f.table.halfWidth},
                    {"halfWidthTop.", f.table.halfWidthTop},
                    {"quarterWidth.", f.table.quarterWidth},
                    {"quarterWidthTop.", f.table.quarterWidthTop}};
  for (const auto& geometry : geometries) {
    const std::string at = geometry.name;
    ReconGeometry& g = geometry.g;
    AddReduced(f, at + "addLuma", g.addLuma);
    AddReduced(f, at + "copyLuma", g.copyLuma);
    AddReduced(f, at + "addChroma", g.addChroma);
    // addCb and addCr take one residual block, so they resolve to the AddLumaFn overload, while
    // addChroma above takes two.
    AddReduced(f, at + "addCb", g.addCb);
    AddReduced(f, at + "addCr", g.addCr);
    AddReduced(f, at + "copyChroma", g.copyChroma);
    AddReduced(f, at + "storeLuma", g.storeLuma);
    AddReduced(f, at + "storeChroma", g.storeChroma);
    AddReduced(f, at + "copySkippedLuma", g.copySkippedLuma);
  }
  // The half size has a table type of its own with other members, so it cannot join the loop over
  // ReconGeometry.
  HalfSizeRecon& h = f.table.halfSize;
  AddReduced(f, "halfSize.addLumaAvg", h.addLumaAvg);
  AddReduced(f, "halfSize.addLuma", h.addLuma);
  AddReduced(f, "halfSize.copyLuma", h.copyLuma);
  AddReduced(f, "halfSize.addChromaPick", h.addChromaPick);
  AddReduced(f, "halfSize.addChroma", h.addChroma);
  AddReduced(f, "halfSize.addCbPick", h.addCbPick);
  AddReduced(f, "halfSize.addCrPick", h.addCrPick);
  AddReduced(f, "halfSize.addCb", h.addCb);
  AddReduced(f, "halfSize.addCr", h.addCr);
  AddReduced(f, "halfSize.copyChroma", h.copyChroma);
  AddReduced(f, "halfSize.storeLumaAvg", h.storeLumaAvg);
  AddReduced(f, "halfSize.storeLuma", h.storeLuma);
  AddReduced(f, "halfSize.storeChromaAvg", h.storeChromaAvg);
  AddReduced(f, "halfSize.storeChroma", h.storeChroma);
  AddReduced(f, "halfSize.copySkippedLuma", h.copySkippedLuma);
  return f;
}

}  // namespace

// The families are built afresh on each call. The vector copies them out of the initializer list,
// so KernelFamily has to stay copyable.
std::vector<KernelFamily> DecoderKernelFamilies() {
  return {AddFamily(), IdctFamily(), ReconFamily(), McFamily(), ReducedFamily()};
}

}  // namespace vdectest
