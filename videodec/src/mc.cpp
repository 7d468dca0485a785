// Motion compensation: block prediction routines (a vector and a position
// turned into one primitive call), the macroblock drivers for frame and
// field pictures, and the per-picture choice of both.
#include <cstring>

#include "mc_reduced.h"
#include "state.h"

namespace vdec {

// A source that would leave its plane abandons the picture.
void PredictionRangeFault() {
  // The count is cleared first, so it is already zero when Raise runs. Type 3 (B) pictures raise
  // BSyntaxFault, the other types ReferenceSyntaxFault.
  g.fieldCount = 0;
  Raise(g.pic.codingType == 3 ? BSyntaxFault : ReferenceSyntaxFault);
}

namespace {

// Layout of the samples a routine reads: 16 luma bytes a row, 16 bytes of alternating chroma
// pairs, or two separate chroma planes of 8 bytes a row, cbToCr apart. The value selects the
// bounds in CheckRange and the member table, sample step and number of passes in Block.
enum Plane { kLuma = 0, kInterleaved = 1, kPlanar = 2 };

// Checks that the block, its half-sample neighbours included, lies inside
// the plane it reads: the linear limit of the luma plane, and the same
// bound for every plane as a whole.
template <int P>
void CheckRange(int32_t o, int32_t rows, int32_t ss) {
  // The start of the row below the block, which vertical interpolation reads too. Computed in 64
  // bits so that a wild vector cannot overflow the sum and slip past the tests.
  const int64_t end = int64_t(o) + int64_t(rows) * ss;
  if constexpr (P == kLuma) {
    // A row needs 16 bytes plus one right neighbour, hence 17. With o = 0, 16 rows and a stride of
    // 720, end is 11520 and the plane must hold 11537 bytes. The margin is demanded for
    // whole-sample vectors as well.
    if (o < 0 || o > g.referenceOffsetLimit || end + 17 > g.lumaPlaneBytes) PredictionRangeFault();
  } else if constexpr (P == kInterleaved) {
    // The right neighbour of an interleaved sample is two bytes away, so a row takes 16 + 2 bytes.
    if (o < 0 || end + 18 > g.chromaAreaBytes) PredictionRangeFault();
  } else {
    // A planar row takes 8 + 1 bytes, and adding cbToCr tests the second plane, which Block reads
    // at the same offset.
    if (o < 0 || end + 9 + g.cbToCr > g.chromaAreaBytes) PredictionRangeFault();
  }
}

// F family, Diag: two-point approximation of the diagonal case, Avg:
// average into the area, Top: frame vector read at the field stride.
template <int F, bool Diag, int P, bool Avg, bool Top = false>
int Block(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset, int32_t rows,
          int32_t ss, int32_t ds) {
  // Byte distance to the next sample of the same component: in interleaved chroma the neighbour of
  // a Cb byte is two bytes on.
  const int n = P == kInterleaved ? 2 : 1;
  // The shift rounds down, so the half-sample flag adds half a sample to the right for negative
  // vectors too: hv = -3 gives -2 whole samples and flag 1, that is -1.5.
  int32_t o = offset + (hv >> 1) * n;
  // With Top, ss already spans two lines while vv still counts frame lines, so the product is
  // halved: vv = 6 moves 3 * ss / 2, three frame lines instead of six.
  o += Top ? ((vv >> 1) * ss) / 2 : (vv >> 1) * ss;
  CheckRange<P>(o, rows, ss);
  const uint8_t* a = (P == kLuma ? ref->luma : ref->chroma) + o;
  const bool h = hv & 1, w = vv & 1;
  // The planar tables hold members for 8-byte rows, the other two tables members for 16-byte rows.
  // A wrong pairing would draw twice or half the width.
  const McMembers& m = P == kPlanar ? (Avg ? g.mc.planarAverage[F] : g.mc.planarPut[F])
                                    : (Avg ? g.mc.average[F] : g.mc.put[F]);
  const int planes = P == kPlanar ? 2 : 1;
  // The planar case runs twice, for the source plane at cbToCr and a destination 64 bytes on,
  // which is one 8x8 block further in the area.
  for (int c = 0; c < planes; ++c, a += g.cbToCr, dst += 64) {
    // The two half-sample flags select the member. Horizontal and approximated diagonal cases
    // share twoPoint and differ only in the second source: the right neighbour, or the sample
    // below and to the right.
    if (!h && !w) m.copy(dst, a, ds, ss, rows);
    else if (!h) m.vertical(dst, a, ds, ss, rows);
    else if (!w) m.twoPoint(dst, a, a + n, ds, ss, rows);
    else if (Diag) m.twoPoint(dst, a, a + ss + n, ds, ss, rows);
    else (n == 1 ? m.fourPoint1 : m.fourPoint2)(dst, a, ds, ss, rows);
  }
  return 1;
}

// The named routines.
constexpr BlockFn PutLumaExact = Block<kMcExact, false, kLuma, false>;
constexpr BlockFn AverageLumaExact = Block<kMcExact, false, kLuma, true>;
constexpr BlockFn PutChromaExact = Block<kMcExact, false, kInterleaved, false>;
constexpr BlockFn AverageChromaExact = Block<kMcExact, false, kInterleaved, true>;
constexpr BlockFn PutPlanarExact = Block<kMcExact, false, kPlanar, false>;
constexpr BlockFn AveragePlanarExact = Block<kMcExact, false, kPlanar, true>;
// Only the put side of this family has routines with the true four-point diagonal; its average
// side exists in the two-point form alone.
constexpr BlockFn PutLumaUpper = Block<kMcUp, false, kLuma, false>;
constexpr BlockFn PutChromaUpper = Block<kMcUp, false, kInterleaved, false>;
constexpr BlockFn PutPlanarUpper = Block<kMcUp, false, kPlanar, false>;
constexpr BlockFn PutLumaUpperDiagonal = Block<kMcUp, true, kLuma, false>;
constexpr BlockFn AverageLumaUpperDiagonal = Block<kMcUp, true, kLuma, true>;
constexpr BlockFn PutChromaUpperDiagonal = Block<kMcUp, true, kInterleaved, false>;
constexpr BlockFn AverageChromaUpperDiagonal = Block<kMcUp, true, kInterleaved, true>;
constexpr BlockFn PutPlanarUpperDiagonal = Block<kMcUp, true, kPlanar, false>;
constexpr BlockFn AveragePlanarUpperDiagonal = Block<kMcUp, true, kPlanar, true>;
// Diag has to be true for kMcTrunc: the portable table for that family is built without four-point
// members, so the four-point branch of Block would have nothing to call.
constexpr BlockFn PutLumaLower = Block<kMcTrunc, true, kLuma, false>;
constexpr BlockFn AverageLumaLower = Block<kMcTrunc, true, kLuma, true>;
constexpr BlockFn PutChromaLower = Block<kMcTrunc, true, kInterleaved, false>;
constexpr BlockFn AverageChromaLower = Block<kMcTrunc, true, kInterleaved, true>;
constexpr BlockFn PutPlanarLower = Block<kMcTrunc, true, kPlanar, false>;
constexpr BlockFn AveragePlanarLower = Block<kMcTrunc, true, kPlanar, true>;
constexpr BlockFn PutLumaLowerTopLines = Block<kMcTrunc, true, kLuma, false, true>;
constexpr BlockFn AverageLumaLowerTopLines = Block<kMcTrunc, true, kLuma, true, true>;
constexpr BlockFn PutChromaLowerTopLines = Block<kMcTrunc, true, kInterleaved, false, true>;
constexpr BlockFn AverageChromaLowerTopLines = Block<kMcTrunc, true, kInterleaved, true, true>;
// Planar chroma of the top-field lines (output modes 12 to 14).
constexpr BlockFn PutPlanarLowerTopLines = Block<kMcTrunc, true, kPlanar, false, true>;
constexpr BlockFn AveragePlanarLowerTopLines = Block<kMcTrunc, true, kPlanar, true, true>;
// The kMcPair routines cover luma and interleaved chroma; for planar chroma SelectPredictionSse
// takes the exact routines instead.
constexpr BlockFn PutLumaSse = Block<kMcPair, false, kLuma, false>;
constexpr BlockFn AverageLumaSse = Block<kMcPair, false, kLuma, true>;
constexpr BlockFn PutChromaSse = Block<kMcPair, false, kInterleaved, false>;
constexpr BlockFn AverageChromaSse = Block<kMcPair, false, kInterleaved, true>;

// A luma and a chroma routine that belong together, passed by value so that one driver can serve
// both the first prediction and the averaging one.
struct Slots {
  BlockFn luma, chroma;
};
inline Slots PutSlots() { return {g.putLuma, g.putChroma}; }
inline Slots AverageSlots() { return {g.averageLuma, g.averageChroma}; }

// Offsets of the macroblock in the reference planes by field parity.
struct Offsets {
  // Index 0 is the top field, index 1 the bottom field, which lets a field select index these
  // arrays directly.
  int32_t y[2], uv[2];
  // S and K step one line in the luma and chroma reference and are doubled by callers that read a
  // single field; d is the chroma row step inside the prediction area.
  int32_t S, K, d;
};
Offsets MacroblockOffsets() {
  Offsets o;
  o.S = g.geo.width;
  o.K = g.chromaLineStride;
  o.d = g.dest.predChromaStride;
  // Offsets are in the geometry of the stores; the other field's line is
  // one store line lower.
  o.y[0] = g.dest.lumaOffset;
  o.y[1] = o.y[0] + g.lumaStoreStride;
  o.uv[0] = g.dest.chromaOffset;
  o.uv[1] = o.uv[0] + g.chromaStoreStride;
  return o;
}

// One direction of a frame picture: v points at the direction's vectors,
// fs at its field selects.
void FrameCalls(uint8_t* area, const FrameStore* R, bool frameMotion, const int32_t* v, const int32_t* fs, Slots sl,
                bool topOnly = false) {
  const Offsets o = MacroblockOffsets();
  if (frameMotion) {
    // The area holds 256 bytes of luma, 16 rows of 16, followed by chroma at 256. Frame motion
    // fills both parts in one go and uses only the first vector.
    sl.luma(v[0], v[1], area, R, o.y[0], 16, o.S, 16);
    sl.chroma(ChromaVector(v[0]), ChromaVector(v[1]), area + 256, R, o.uv[0], 8, o.K, o.d);
    return;
  }
  // Field motion draws 8 rows 32 bytes apart, so the first vector fills the even rows of the area.
  // The field select decides which parity of the reference is read, not which rows are written.
  sl.luma(v[0], v[1], area, R, o.y[fs[0] & 1], 8, 2 * o.S, 32);
  sl.chroma(ChromaVector(v[0]), ChromaVector(v[1]), area + 256, R, o.uv[fs[0] & 1], 4, 2 * o.K, 2 * o.d);
  // Leaves the odd rows of the area as they were, so a caller passing topOnly must not use them.
  if (topOnly) return;
  // The second vector and select fill the odd rows, starting one row (16 bytes) into the area.
  sl.luma(v[2], v[3], area + 16, R, o.y[fs[1] & 1], 8, 2 * o.S, 32);
  sl.chroma(ChromaVector(v[2]), ChromaVector(v[3]), area + 256 + o.d, R, o.uv[fs[1] & 1], 4, 2 * o.K, 2 * o.d);
}

// Dual prime in a frame picture: both fields are first put from the same parity with the
// transmitted vector, then averaged with the opposite parity using a derived vector. Each put must
// precede its average, which blends with what the area already holds.
void FrameDualPrime(uint8_t* area, const FrameStore* R, const int32_t* v, int32_t dmx, int32_t dmy) {
  const Offsets o = MacroblockOffsets();
  const bool tff = g.pic.topFieldFirst == 1;
  const Slots put = PutSlots(), avg = AverageSlots();
  const int32_t cx = ChromaVector(v[0]), cy = ChromaVector(v[1]);
  put.luma(v[0], v[1], area, R, o.y[0], 8, 2 * o.S, 32);
  put.chroma(cx, cy, area + 256, R, o.uv[0], 4, 2 * o.K, 2 * o.d);
  // The opposite-parity field lies one or three field periods away depending on which field comes
  // first, so the vector is scaled by m / 2. With top field first and v[0] = 5, the top rows use 3
  // + dmx and the bottom rows, from 15, use 8 + dmx.
  int32_t m = tff ? 1 : 3;
  // The vertical -1 here and +1 below make up for the half-line offset between the fields: top
  // rows predicted from bottom lines, then the reverse.
  int32_t wx = DualPrimeHalf(v[0] * m) + dmx, wy = DualPrimeHalf(v[1] * m) + dmy - 1;
  avg.luma(wx, wy, area, R, o.y[1], 8, 2 * o.S, 32);
  avg.chroma(ChromaVector(wx), ChromaVector(wy), area + 256, R, o.uv[1], 4, 2 * o.K, 2 * o.d);
  put.luma(v[0], v[1], area + 16, R, o.y[1], 8, 2 * o.S, 32);
  put.chroma(cx, cy, area + 256 + o.d, R, o.uv[1], 4, 2 * o.K, 2 * o.d);
  m = tff ? 3 : 1;
  wx = DualPrimeHalf(v[0] * m) + dmx;
  wy = DualPrimeHalf(v[1] * m) + dmy + 1;
  avg.luma(wx, wy, area + 16, R, o.y[0], 8, 2 * o.S, 32);
  avg.chroma(ChromaVector(wx), ChromaVector(wy), area + 256 + o.d, R, o.uv[0], 4, 2 * o.K, 2 * o.d);
}

// Type 1 is field motion, 2 frame motion and 3 dual prime; other values leave the area untouched.
// The direction is ignored because only the forward store is used.
void PredictFramePictureP(uint8_t* area, const FrameStore* fwd, const FrameStore*, const FrameStore*, int32_t,
                          int32_t mt, const int32_t* v, const int32_t* fs, int32_t dmx, int32_t dmy) {
  if (mt == 1 || mt == 2) FrameCalls(area, fwd, mt == 2, v, fs, PutSlots());
  else if (mt == 3) FrameDualPrime(area, fwd, v, dmx, dmy);
}

// Direction 1 is forward, 3 both, and other values count as backward. Backward vectors start at v
// + 4 and backward selects at fs + 2. When both apply, forward must be put before backward is
// averaged onto it.
void PredictFramePictureB(uint8_t* area, const FrameStore* fwd, const FrameStore* bwd, const FrameStore*, int32_t dir,
                          int32_t mt, const int32_t* v, const int32_t* fs, int32_t, int32_t) {
  const bool frame = mt == 2;
  if (dir == 1 || dir == 3) {
    FrameCalls(area, fwd, frame, v, fs, PutSlots());
    if (dir == 3) FrameCalls(area, bwd, frame, v + 4, fs + 2, AverageSlots());
  } else {
    FrameCalls(area, bwd, frame, v + 4, fs + 2, PutSlots());
  }
}

// Top-field lines only: frame motion through the top-lines routines, field
// motion through the slots for the top field.
void TopLinesCalls(uint8_t* area, const FrameStore* R, bool frame, const int32_t* v, const int32_t* fs, bool average) {
  // Frame motion cannot go through the slots here: reading every second line doubles ss, and only
  // the top-lines routines halve the vertical displacement to match. Field vectors already count
  // field lines, so they use the slots with topOnly set.
  if (frame) {
    const Offsets o = MacroblockOffsets();
    BlockFn luma = average ? AverageLumaLowerTopLines : PutLumaLowerTopLines;
    BlockFn chroma = g.planar ? (average ? AveragePlanarLowerTopLines : PutPlanarLowerTopLines)
                              : (average ? AverageChromaLowerTopLines : PutChromaLowerTopLines);
    luma(v[0], v[1], area, R, o.y[0], 8, 2 * o.S, 32);
    chroma(ChromaVector(v[0]), ChromaVector(v[1]), area + 256, R, o.uv[0], 4, 2 * o.K, 2 * o.d);
  } else {
    FrameCalls(area, R, false, v, fs, average ? AverageSlots() : PutSlots(), true);
  }
}

void PredictFramePictureBTop(uint8_t* area, const FrameStore* fwd, const FrameStore* bwd, const FrameStore*,
                             int32_t dir, int32_t mt, const int32_t* v, const int32_t* fs, int32_t, int32_t) {
  const bool frame = mt == 2;
  if (dir == 1 || dir == 3) {
    TopLinesCalls(area, fwd, frame, v, fs, false);
    if (dir == 3) TopLinesCalls(area, bwd, frame, v + 4, fs + 2, true);
  } else {
    TopLinesCalls(area, bwd, frame, v + 4, fs + 2, false);
  }
}

// Field motion draws just the even rows from the first vector, while frame motion still draws the
// whole block. ChooseDriver picks this driver for DownScale 3 and 5.
void PredictFramePictureBOneField(uint8_t* area, const FrameStore* fwd, const FrameStore* bwd, const FrameStore*,
                                  int32_t dir, int32_t mt, const int32_t* v, const int32_t* fs, int32_t, int32_t) {
  const bool frame = mt == 2;
  if (dir == 1 || dir == 3) {
    FrameCalls(area, fwd, frame, v, fs, PutSlots(), !frame);
    if (dir == 3) FrameCalls(area, bwd, frame, v + 4, fs + 2, AverageSlots(), !frame);
  } else {
    FrameCalls(area, bwd, frame, v + 4, fs + 2, PutSlots(), !frame);
  }
}

// References of each parity for the forward direction of a field picture.
void ForwardFields(const FrameStore* fwd, const FrameStore* cur, bool bPicture, const FrameStore* F[2]) {
  // Both parities normally come from the forward store. In the second field of a P picture the
  // opposite parity is the field just decoded into the current store: a top field (structure 1)
  // takes its bottom reference from cur.
  F[0] = F[1] = fwd;
  if (!bPicture && !g.firstField) {
    if (g.pic.structure == 1) F[1] = cur;
    else F[0] = cur;
  }
}

void FieldCalls(uint8_t* area, const FrameStore* const ref[2], int32_t mt, const int32_t* v, const int32_t* fs,
                Slots sl) {
  const Offsets o = MacroblockOffsets();
  // The select picks the store and the starting line together, since in a second field the two
  // parities may sit in different stores.
  const int f0 = fs[0] & 1;
  if (mt == 1) {
    sl.luma(v[0], v[1], area, ref[f0], o.y[f0], 16, 2 * o.S, 16);
    sl.chroma(ChromaVector(v[0]), ChromaVector(v[1]), area + 256, ref[f0], o.uv[f0], 8, 2 * o.K, o.d);
    return;
  }
  const int f1 = fs[1] & 1;
  sl.luma(v[0], v[1], area, ref[f0], o.y[f0], 8, 2 * o.S, 16);
  sl.chroma(ChromaVector(v[0]), ChromaVector(v[1]), area + 256, ref[f0], o.uv[f0], 4, 2 * o.K, o.d);
  // The lower half: 8 field lines lower in the reference store, and in the
  // area after the rows the upper half drew (half as many at half height).
  const int32_t L8 = 16 * g.lumaStoreStride >> g.sy, K8 = 8 * g.chromaStoreStride >> g.sy;
  // At full height the lower half starts 128 bytes in, after 8 rows of 16; with sy = 1 it starts
  // at 64. A luma stride of 720 makes L8 11520 at full height, 16 store lines, because the other
  // field's lines lie in between.
  sl.luma(v[2], v[3], area + (128 >> g.sy), ref[f1], o.y[f1] + L8, 8, 2 * o.S, 16);
  sl.chroma(ChromaVector(v[2]), ChromaVector(v[3]), area + 256 + ((4 * o.d) >> g.sy), ref[f1], o.uv[f1] + K8, 4,
            2 * o.K, o.d);
}

void FieldDualPrime(uint8_t* area, const FrameStore* const F[2], const int32_t* v, int32_t dmx, int32_t dmy) {
  const Offsets o = MacroblockOffsets();
  // p is the parity being decoded and q the opposite one. The vertical correction e is -1 for a
  // top field and +1 for a bottom field, as in frame pictures.
  const int p = g.pic.structure == 1 ? 0 : 1, q = 1 - p;
  const int32_t e = g.pic.structure == 1 ? -1 : 1;
  const Slots put = PutSlots(), avg = AverageSlots();
  put.luma(v[0], v[1], area, F[p], o.y[p], 16, 2 * o.S, 16);
  put.chroma(ChromaVector(v[0]), ChromaVector(v[1]), area + 256, F[p], o.uv[p], 8, 2 * o.K, o.d);
  // The opposite-parity field is one period away here, so the vector is simply halved, without the
  // factor 3 of the frame case.
  const int32_t wx = DualPrimeHalf(v[0]) + dmx, wy = DualPrimeHalf(v[1]) + dmy + e;
  avg.luma(wx, wy, area, F[q], o.y[q], 16, 2 * o.S, 16);
  avg.chroma(ChromaVector(wx), ChromaVector(wy), area + 256, F[q], o.uv[q], 8, 2 * o.K, o.d);
}

void PredictFieldPictureP(uint8_t* area, const FrameStore* fwd, const FrameStore*, const FrameStore* cur, int32_t,
                          int32_t mt, const int32_t* v, const int32_t* fs, int32_t dmx, int32_t dmy) {
  const FrameStore* F[2];
  ForwardFields(fwd, cur, false, F);
  if (mt == 1 || mt == 2) FieldCalls(area, F, mt, v, fs, PutSlots());
  else if (mt == 3) FieldDualPrime(area, F, v, dmx, dmy);
}

void PredictFieldPictureB(uint8_t* area, const FrameStore* fwd, const FrameStore* bwd, const FrameStore*, int32_t dir,
                          int32_t mt, const int32_t* v, const int32_t* fs, int32_t, int32_t) {
  // Both parities come from the same store, unlike in P fields: the second field of a B picture
  // does not refer to the first.
  const FrameStore* F[2] = {fwd, fwd};
  const FrameStore* B[2] = {bwd, bwd};
  const int32_t m = mt == 1 ? 1 : 2;
  if (dir == 1 || dir == 3) {
    FieldCalls(area, F, m, v, fs, PutSlots());
    if (dir == 3) FieldCalls(area, B, m, v + 4, fs + 2, AverageSlots());
  } else {
    FieldCalls(area, B, m, v + 4, fs + 2, PutSlots());
  }
}

// General driver that tests structure, type and direction for every macroblock. Without a
// direction it clears all 384 bytes, 256 luma and 128 chroma, so that only the residual counts.
void PredictAnyPicture(uint8_t* area, const FrameStore* fwd, const FrameStore* bwd, const FrameStore* cur, int32_t dir,
                       int32_t mt, const int32_t* v, const int32_t* fs, int32_t dmx, int32_t dmy) {
  if (dir == 0) {
    std::memset(area, 0, 384);
    return;
  }
  if (mt < 1 || mt > 3) return;
  if (g.pic.structure == 3) {
    // Dual prime goes to the P driver because the B driver drops dmx and dmy. The B driver covers
    // the rest, as direction 1 alone gives plain forward prediction.
    if (mt == 3) PredictFramePictureP(area, fwd, bwd, cur, dir, mt, v, fs, dmx, dmy);
    else PredictFramePictureB(area, fwd, bwd, cur, dir, mt, v, fs, dmx, dmy);
  } else if (g.pic.codingType == 3 && mt != 3) {
    PredictFieldPictureB(area, fwd, bwd, cur, dir, mt, v, fs, dmx, dmy);
  } else {
    PredictFieldPictureP(area, fwd, bwd, cur, dir, mt, v, fs, dmx, dmy);
  }
}

// Picks the driver once so that P and B pictures skip the tests of PredictAnyPicture. The two
// flags matter only for B frame pictures, where oneField wins over top.
PredictFn ChooseDriver(bool top, bool oneField) {
  const int type = g.pic.codingType;
  if (g.pic.structure == 3) {
    if (type == 2) return PredictFramePictureP;
    if (type == 3) return oneField ? PredictFramePictureBOneField : top ? PredictFramePictureBTop : PredictFramePictureB;
    return PredictAnyPicture;
  }
  if (type == 2) return PredictFieldPictureP;
  if (type == 3) return PredictFieldPictureB;
  return PredictAnyPicture;
}

// The four parameters share one type, so the compiler will not notice a swapped pair: put luma,
// put chroma, average luma, average chroma.
void SetBlockSlots(BlockFn pl, BlockFn pc, BlockFn al, BlockFn ac) {
  g.putLuma = pl;
  g.putChroma = pc;
  g.averageLuma = al;
  g.averageChroma = ac;
}

}  // namespace

// Halves with ties away from zero: 3 gives 2 and -3 gives -2. A plain shift would turn 3 into 1.
int32_t DualPrimeHalf(int32_t x) { return x > 0 ? (x + 1) >> 1 : x >> 1; }

// Division truncates toward zero, where a shift would round down: -3 gives -1, not -2. The result
// is again in half samples, and Block takes its low bit as the chroma half-sample flag.
int32_t ChromaVector(int32_t v) { return v / 2; }

// Sets 0 to 3 use interleaved chroma, and 4 to 7 repeat the same roundings with planar chroma.
// Sets 3 and 7 also ask for the top-lines driver in B frame pictures. An unknown set changes the
// driver but keeps the old slots.
void SelectPredictionMmx(int set) {
  g.predictMacroblock = ChooseDriver(set == 3 || set == 7, false);
  switch (set) {
    case 0: SetBlockSlots(PutLumaExact, PutChromaExact, AverageLumaExact, AverageChromaExact); break;
    case 1: SetBlockSlots(PutLumaUpper, PutChromaUpper, AverageLumaUpperDiagonal, AverageChromaUpperDiagonal); break;
    case 2:
      SetBlockSlots(PutLumaUpperDiagonal, PutChromaUpperDiagonal, AverageLumaUpperDiagonal,
                    AverageChromaUpperDiagonal);
      break;
    case 3: SetBlockSlots(PutLumaLower, PutChromaLower, AverageLumaLower, AverageChromaLower); break;
    case 4: SetBlockSlots(PutLumaExact, PutPlanarExact, AverageLumaExact, AveragePlanarExact); break;
    case 5: SetBlockSlots(PutLumaUpper, PutPlanarUpper, AverageLumaUpperDiagonal, AveragePlanarUpperDiagonal); break;
    case 6:
      SetBlockSlots(PutLumaUpperDiagonal, PutPlanarUpperDiagonal, AverageLumaUpperDiagonal,
                    AveragePlanarUpperDiagonal);
      break;
    case 7: SetBlockSlots(PutLumaLower, PutPlanarLower, AverageLumaLower, AveragePlanarLower); break;
    default: break;
  }
}

void SelectPredictionSse(int set) {
  // Called at full size only: SelectPredictionReduced serves DownScale 1 to 5.
  g.predictMacroblock = ChooseDriver(false, g.downScale == 3 || g.downScale == 5);
  switch (set) {
    case 0:
    case 1:
    case 2: SetBlockSlots(PutLumaSse, PutChromaSse, AverageLumaSse, AverageChromaSse); break;
    case 4: SetBlockSlots(PutLumaSse, PutPlanarExact, AverageLumaSse, AveragePlanarExact); break;
    case 5:
    // The call chooses the driver again with both flags false, replacing the choice made above.
    case 6: SelectPredictionMmx(set); break;
    default: break;
  }
}

// Scales 1 and 3, like 4 and 5, share their block routines; what separates them is the one-field
// driver chosen for 3 and 5.
void SelectPredictionReduced() {
  g.predictMacroblock = ChooseDriver(false, g.downScale == 3 || g.downScale == 5);
  switch (g.downScale) {
    case 1:
    case 3:
      SetBlockSlots(PutLumaHalfWidth, PutChromaHalfWidth, AverageLumaHalfWidth, AverageChromaHalfWidth);
      break;
    case 2: SetBlockSlots(PutLumaHalfSize, PutChromaHalfSize, AverageLumaHalfSize, AverageChromaHalfSize); break;
    case 4:
    case 5:
      SetBlockSlots(PutLumaQuarterWidth, PutChromaQuarterWidth, AverageLumaQuarterWidth, AverageChromaQuarterWidth);
      break;
    default: Raise(InternalFault);  // full size has no reduced set
  }
}

// The limits of the reference planes in the geometry the stores were
// allocated for: the full-size picture reduced by the DownScale shifts.
void SetupPrediction() {
  const Geometry& q = g.storeGeo;
  const int sx = DownScaleShiftX(g.downScale), sy = DownScaleShiftY(g.downScale);
  g.referenceOffsetLimit = ((16 * q.mbHeight - 14) >> sy) * (q.width >> sx) - (16 >> sx);
  // The product is formed before the shifts, so rounding happens on the whole size. At 720x480 it
  // is 500 * 720 = 360000 bytes, and half of that with sx = 1.
  g.lumaPlaneBytes = (((q.height + 20) * q.width) >> sx) >> sy;
  g.chromaAreaBytes = (((q.chromaHeight + 12) * q.chromaWidth * 2) >> sx) >> sy;
}

}  // namespace vdec
