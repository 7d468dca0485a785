// Portable motion-compensation primitives: the exact, rounding-up,
// truncating and pairwise-rounding families, 16-byte and 8-byte rows.
#include <algorithm>

#include "kernels.h"
#include "win32/system.h"

namespace vdec {

namespace {

// (a + b + 1) / 2 and the four-point mean of the standard.
struct OpExact {
  static int Avg(int a, int b) { return (a + b + 1) >> 1; }
  static int Quad(int a, int b, int c, int d) { return (a + b + c + d + 2) >> 2; }
};
// Halve first, then add one: black stays 1, white stays 255.
struct OpUp {
  // Even equal inputs can rise: 10 and 10 give 5 + 5 + 1 = 11. The result still fits a byte, since
  // 127 + 127 + 1 is 255.
  static int Avg(int a, int b) { return (a >> 1) + (b >> 1) + 1; }
  static int Quad(int a, int b, int c, int d) { return (((a >> 1) + (b >> 1)) >> 1) + (((c >> 1) + (d >> 1)) >> 1) + 1; }
};
// Both low bits are lost before the sum, so 11 and 11 give 10 and white drops to 254.
struct OpTrunc {
  static int Avg(int a, int b) { return (a >> 1) + (b >> 1); }
  static int Quad(int, int, int, int) { return 0; }  // no four-point member
};
// Byte averages in cascade: the rows' pairs first, then the two rows.
struct OpPair {
  static int Avg(int a, int b) { return (a + b + 1) >> 1; }
  // Rounding up at both stages can exceed the exact mean: 0, 0, 0, 1 gives 1 here, while OpExact
  // gives 3 >> 2 = 0.
  static int Quad(int a, int b, int c, int d) { return Avg(Avg(a, b), Avg(c, d)); }
};

// Case 0 copy, 1 vertical, 2 four-point with neighbour N.
template <class Op, int W, bool Average, int Case, int N>
void OneC(uint8_t* d, const uint8_t* s, int ds, int ss, int rows) {
  // Cases 1 and 2 read one source row beyond the last output row, which is why the range check in
  // Block allows for it.
  for (int y = 0; y < rows; ++y, d += ds, s += ss)
    for (int x = 0; x < W; ++x) {
      int p;
      if constexpr (Case == 0) p = s[x];
      else if constexpr (Case == 1) p = Op::Avg(s[x], s[x + ss]);
      else p = Op::Quad(s[x], s[x + N], s[x + ss], s[x + ss + N]);
      // Averaging reuses the rounding of the family, so with OpUp a prediction of 100 over a
      // stored 100 becomes 101.
      d[x] = uint8_t(Average ? Op::Avg(p, d[x]) : p);
    }
}

// Two sources advance in step; the caller decides whether b is the right neighbour or the diagonal
// one.
template <class Op, int W, bool Average>
void TwoC(uint8_t* d, const uint8_t* a, const uint8_t* b, int ds, int ss, int rows) {
  for (int y = 0; y < rows; ++y, d += ds, a += ss, b += ss)
    for (int x = 0; x < W; ++x) {
      int p = Op::Avg(a[x], b[x]);
      d[x] = uint8_t(Average ? Op::Avg(p, d[x]) : p);
    }
}

template <class Op, int W, bool Average, bool HasQuad = true>
McMembers Members() {
  McMembers m{};
  m.copy = OneC<Op, W, Average, 0, 1>;
  m.vertical = OneC<Op, W, Average, 1, 1>;
  // An ordinary if, so the four-point instances are compiled for OpTrunc as well and need its Quad
  // to exist, though the pointers are not set.
  if (HasQuad) {
    m.fourPoint1 = OneC<Op, W, Average, 2, 1>;
    m.fourPoint2 = OneC<Op, W, Average, 2, 2>;
  }
  m.twoPoint = TwoC<Op, W, Average>;
  return m;
}

// Prediction plus residual can leave the byte range: 250 + 10 is stored as 255 and 5 - 10 as 0.
inline uint8_t Clip(int v) { return uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

// Rows of 16 bytes serve luma and interleaved chroma, rows of 8 the planar tables. The phase
// tables of the reduced geometries are filled last.
void InitMcKernelsC(McKernels* k) {
  k->put[kMcExact] = Members<OpExact, 16, false>();
  k->put[kMcUp] = Members<OpUp, 16, false>();
  k->put[kMcTrunc] = Members<OpTrunc, 16, false, false>();
  k->put[kMcPair] = Members<OpPair, 16, false>();
  k->average[kMcExact] = Members<OpExact, 16, true>();
  k->average[kMcUp] = Members<OpUp, 16, true>();
  k->average[kMcTrunc] = Members<OpTrunc, 16, true, false>();
  k->average[kMcPair] = Members<OpPair, 16, true>();
  k->planarPut[kMcExact] = Members<OpExact, 8, false>();
  k->planarPut[kMcUp] = Members<OpUp, 8, false>();
  k->planarPut[kMcTrunc] = Members<OpTrunc, 8, false, false>();
  k->planarPut[kMcPair] = Members<OpPair, 8, false>();
  k->planarAverage[kMcExact] = Members<OpExact, 8, true>();
  k->planarAverage[kMcUp] = Members<OpUp, 8, true>();
  k->planarAverage[kMcTrunc] = Members<OpTrunc, 8, true, false>();
  k->planarAverage[kMcPair] = Members<OpPair, 8, true>();
  InitMcPhaseKernelsC(k);
}

// The order is essential: the portable set fills the table first, and each faster tier the
// processor offers then overwrites entries. Run later, the portable set would undo them.
void InitMcKernels(McKernels* k, uint32_t features) {
  InitMcKernelsC(k);
  if (features & ORV_CPU_SSE2) InitMcKernelsSse2(k);
  if (HasAvx2Tier(features)) InitMcKernelsAvx2(k);
}

void AddBlockC(const int16_t* residual, const uint8_t* pred, int predStride, uint8_t* dest, int stride) {
  for (int y = 0; y < 8; ++y, pred += predStride, dest += stride)
    for (int x = 0; x < 8; ++x) dest[x] = Clip(pred[x] + residual[8 * y + x]);
}

// The prediction rows are fixed at 16 bytes with Cb in the even bytes and Cr in the odd ones,
// while the two residuals are separate 8x8 blocks.
void AddChromaC(const int16_t* cb, const int16_t* cr, const uint8_t* pred, uint8_t* dest, int stride) {
  for (int y = 0; y < 8; ++y, pred += 16, dest += stride)
    for (int x = 0; x < 8; ++x) {
      dest[2 * x] = Clip(pred[2 * x] + cb[8 * y + x]);
      dest[2 * x + 1] = Clip(pred[2 * x + 1] + cr[8 * y + x]);
    }
}

// Two horizontally adjacent 8x8 blocks, so the right one is 8 bytes further in both prediction and
// destination.
void AddPairC(const int16_t* left, const int16_t* right, const uint8_t* pred, int predStride, uint8_t* dest,
              int stride) {
  AddBlockC(left, pred, predStride, dest, stride);
  AddBlockC(right, pred + 8, predStride, dest + 8, stride);
}

// As with the prediction kernels, later assignments win, so the AVX2 test must stay last.
void InitAddKernels(AddKernels* k, uint32_t features) {
  k->addBlock = AddBlockC;
  k->addChroma = AddChromaC;
  k->addPair = AddPairC;
  if (features & ORV_CPU_SSE2) {
    k->addBlock = AddBlockSse2;
    k->addChroma = AddChromaSse2;
    k->addPair = AddPairSse2;
  }
  if (HasAvx2Tier(features)) {
    k->addBlock = AddBlockAvx2;
    k->addChroma = AddChromaAvx2;
    k->addPair = AddPairAvx2;
  }
}

}  // namespace vdec
