// Block prediction routines of the reduced geometries. The reference
// stores are kept at reduced size, so the full-size vector splits into a
// whole position and a phase of the stored plane: quarters horizontally at
// half width, eighths at quarter width, quarters vertically at half height.
#include "mc_reduced.h"

namespace vdec {

namespace {

// G the geometry, Luma or interleaved chroma, Avg average into the area.
template <int G, bool Luma, bool Avg>
int ReducedBlock(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset, int32_t rows,
                 int32_t ss, int32_t ds) {
  constexpr McGeometryShape shape = kMcShapes[G];
  constexpr int hShift = G == kMcQuarterWidth ? 3 : 2;
  constexpr int vShift = G == kMcHalfSize ? 2 : 1;
  constexpr int n = Luma ? 1 : 2;
  const int32_t stride = ss / (G == kMcQuarterWidth ? 4 : 2);
  if constexpr (G == kMcHalfSize) rows /= 2;
  if (rows < 1) return 1;
  const int hp = hv & (shape.horizontalPhases - 1), vp = vv & (shape.verticalPhases - 1);
  const int64_t o = int64_t(offset) + int64_t(hv >> hShift) * n + int64_t(vv >> vShift) * stride;

  // The block with the neighbours its phase reads must lie in the plane.
  const int64_t readRows = rows + (vp ? 1 : 0);
  const int64_t readWidth = shape.width + (hp ? n : 0);
  const int64_t end = o + (readRows - 1) * stride + readWidth;
  if (o < 0 || end > (Luma ? g.lumaPlaneBytes : g.chromaAreaBytes)) PredictionRangeFault();
  if (Luma && o > g.referenceOffsetLimit) PredictionRangeFault();

  const McPhaseSet& m = Avg ? g.mc.phaseAverage[G] : g.mc.phasePut[G];
  const uint8_t* a = (Luma ? ref->luma : ref->chroma) + o;
  if (!hp && !vp) m.copy(dst, a, ds, stride, rows);
  else if (!hp) m.vertical[vp](dst, a, ds, stride, rows);
  else if (!vp) m.horizontal[hp](dst, a, a + n, ds, stride, rows);
  else m.both[n - 1][vp][hp](dst, a, ds, stride, rows);
  return 1;
}

}  // namespace

#define VDEC_REDUCED_ROUTINE(name, geometry, luma, average)                                                       \
  int name(int32_t hv, int32_t vv, uint8_t* dst, const FrameStore* ref, int32_t offset, int32_t rows,            \
           int32_t srcStride, int32_t dstStride) {                                                               \
    return ReducedBlock<geometry, luma, average>(hv, vv, dst, ref, offset, rows, srcStride, dstStride);          \
  }

VDEC_REDUCED_ROUTINE(PutLumaHalfWidth, kMcHalfWidth, true, false)
VDEC_REDUCED_ROUTINE(AverageLumaHalfWidth, kMcHalfWidth, true, true)
VDEC_REDUCED_ROUTINE(PutChromaHalfWidth, kMcHalfWidth, false, false)
VDEC_REDUCED_ROUTINE(AverageChromaHalfWidth, kMcHalfWidth, false, true)
VDEC_REDUCED_ROUTINE(PutLumaHalfSize, kMcHalfSize, true, false)
VDEC_REDUCED_ROUTINE(AverageLumaHalfSize, kMcHalfSize, true, true)
VDEC_REDUCED_ROUTINE(PutChromaHalfSize, kMcHalfSize, false, false)
VDEC_REDUCED_ROUTINE(AverageChromaHalfSize, kMcHalfSize, false, true)
VDEC_REDUCED_ROUTINE(PutLumaQuarterWidth, kMcQuarterWidth, true, false)
VDEC_REDUCED_ROUTINE(AverageLumaQuarterWidth, kMcQuarterWidth, true, true)
VDEC_REDUCED_ROUTINE(PutChromaQuarterWidth, kMcQuarterWidth, false, false)
VDEC_REDUCED_ROUTINE(AverageChromaQuarterWidth, kMcQuarterWidth, false, true)

#undef VDEC_REDUCED_ROUTINE

}  // namespace vdec
