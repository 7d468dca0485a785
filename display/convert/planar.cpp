// The planar 4:2:0 output in YV12 order, and the letterbox squeezes into
// the work planes.
#include <cstring>

#include "display/convert/picture.h"
#include "display/convert/tables.h"
#include "win32/system.h"

namespace disp {
namespace {

constexpr uint8_t kBarLuma = 0;
constexpr uint8_t kBarChroma = 128;

struct PlanarDestination {
  uint8_t* luma;
  uint8_t* v;
  uint8_t* u;
  int32_t chromaPitch;
};

// Luma rows pitch apart, then the V plane and the U plane of h/2 rows,
// their rows pitch/2 apart.
PlanarDestination PlanesOf(uint8_t* dst, uint32_t h, int32_t pitch) {
  const int32_t chromaPitch = pitch / 2;
  uint8_t* v = OutputRow(dst, h, pitch);
  return {dst, v, OutputRow(v, h / 2, chromaPitch), chromaPitch};
}

// Rows [from, to) of a plane; rows packed on both sides go in one copy.
void CopyRows(Plane src, uint32_t from, uint32_t to, uint32_t bytes, uint8_t* dst, int32_t pitch) {
  if (from >= to) return;
  if (src.stride == bytes && pitch == int32_t(bytes)) {
    std::memcpy(OutputRow(dst, from, pitch), src.data + from * src.stride, size_t(to - from) * bytes);
    return;
  }
  for (uint32_t r = from; r < to; ++r) std::memcpy(OutputRow(dst, r, pitch), src.data + r * src.stride, bytes);
}

// PlanarFrameCopy: the same copy for every instruction set.
void FrameCopy(const Source& s, uint32_t w, uint32_t h, uint8_t* dst, int32_t pitch) {
  const PlanarDestination d = PlanesOf(dst, h, pitch);
  CopyRows(s.luma, 0, h, w, d.luma, pitch);
  CopyRows(s.v, 0, h / 2, w / 2, d.v, d.chromaPitch);
  CopyRows(s.chroma, 0, h / 2, w / 2, d.u, d.chromaPitch);
}

// Luma: even rows kept, each odd row the median of itself and the rows
// around it, the rows from 2(h/2 - 1) on copied. Chroma rows are copied.
void FieldConvert(const ByteRowKernels& k, const Source& s, uint32_t w, uint32_t h, uint8_t* dst, int32_t pitch) {
  const PlanarDestination d = PlanesOf(dst, h, pitch);
  const uint32_t pairs = h / 2;
  for (uint32_t j = 0; j + 2 <= pairs; ++j) {
    std::memcpy(OutputRow(d.luma, 2 * j, pitch), LumaRow(s, 2 * j), w);
    RowSources row{};
    row.above = LumaRow(s, 2 * j);
    row.row = LumaRow(s, 2 * j + 1);
    row.below = LumaRow(s, 2 * j + 2);
    k.median3(row, w, OutputRow(d.luma, 2 * j + 1, pitch));
  }
  CopyRows(s.luma, pairs >= 2 ? 2 * (pairs - 1) : 0, h, w, d.luma, pitch);
  CopyRows(s.v, 0, h / 2, w / 2, d.v, d.chromaPitch);
  CopyRows(s.chroma, 0, h / 2, w / 2, d.u, d.chromaPitch);
}

// One plane of n rows squeezed: a top bar, then the source rows by phase
// (0 and 2 copied, 1 the median with its neighbours, 3 dropped), then the
// bar again to the plane's end. A neighbour beyond the plane is the row
// itself.
struct PlaneSqueeze {
  uint32_t rows, bytes, topBar;
  bool phaseFromBottom;  // phase (n - r) mod 4 instead of r mod 4
  uint8_t bar;
};

void Squeeze(const ByteRowKernels& k, Plane src, const PlaneSqueeze& q, uint8_t* dst) {
  const uint32_t n = q.rows;
  uint32_t out = 0;
  for (; out < q.topBar && out < n; ++out) std::memset(dst + size_t(out) * q.bytes, q.bar, q.bytes);
  for (uint32_t r = 0; r < n && out < n; ++r) {
    const uint32_t phase = (q.phaseFromBottom ? n - r : r) % 4;
    if (phase == 3) continue;
    uint8_t* row = dst + size_t(out++) * q.bytes;
    const uint8_t* at = src.data + r * src.stride;
    if (phase != 1) {
      std::memcpy(row, at, q.bytes);
      continue;
    }
    RowSources m{};
    m.above = r > 0 ? at - src.stride : at;
    m.row = at;
    m.below = r + 1 < n ? at + src.stride : at;
    k.median3(m, q.bytes, row);
  }
  for (; out < n; ++out) std::memset(dst + size_t(out) * q.bytes, q.bar, q.bytes);
}

void SqueezePacked(const ByteRowKernels& k, const Source& s, uint32_t w, uint32_t h, const Destination3& d) {
  Squeeze(k, s.luma, {h, w, h / 8, false, kBarLuma}, d.luma);
  Squeeze(k, s.chroma, {h / 2, w, h / 8 / 2, false, kBarChroma}, d.chroma);
}

void SqueezePlanes(const ByteRowKernels& k, const Source& s, uint32_t w, uint32_t h, const Destination3& d) {
  Squeeze(k, s.luma, {h, w, h / 8, true, kBarLuma}, d.luma);
  Squeeze(k, s.chroma, {h / 2, w / 2, h / 16, true, kBarChroma}, d.chroma);
  Squeeze(k, s.v, {h / 2, w / 2, h / 16, true, kBarChroma}, d.v);
}

template <bool Sse2>
struct Members {
  static void Field(const Source& s, uint32_t w, uint32_t h, uint8_t* d, int32_t p) {
    FieldConvert(ByteRows(Sse2), s, w, h, d, p);
  }
  static void Packed(const Source& s, uint32_t w, uint32_t h, const Destination3& d) {
    SqueezePacked(ByteRows(Sse2), s, w, h, d);
  }
  static void Planes(const Source& s, uint32_t w, uint32_t h, const Destination3& d) {
    SqueezePlanes(ByteRows(Sse2), s, w, h, d);
  }
  static constexpr PlanarConversions kPlanar = {FrameCopy, Field};
  static constexpr Squeezes kSqueezes = {Packed, Planes};
};

}  // namespace

void InitPlanarConversions(PlanarConversions* k, uint32_t features) {
  *k = Members<false>::kPlanar;
  if (features & ORV_CPU_SSE2) *k = Members<true>::kPlanar;
}

void InitSqueezes(Squeezes* k, uint32_t features) {
  *k = Members<false>::kSqueezes;
  if (features & ORV_CPU_SSE2) *k = Members<true>::kSqueezes;
}

}  // namespace disp
