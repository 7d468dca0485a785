// The views of a caller's picture that the conversions read.
#include "display/convert/picture.h"

namespace disp {

Source PackedSource(const DvPlanes& p, uint32_t width) { return {{p.luma, width}, {p.chroma, width}, {nullptr, 0}}; }

Source PackedTopField(const DvPlanes& p, uint32_t width) { return TopField(PackedSource(p, width)); }

// The V plane begins width * height / 4 bytes after the U plane.
Source PlanarSource(const DvPlanes& p, uint32_t width, uint32_t height) {
  return {{p.luma, width}, {p.chroma, width / 2}, {p.chroma + size_t(width) * height / 4, width / 2}};
}

// The whole picture has 2 * height rows.
Source PlanarTopField(const DvPlanes& p, uint32_t width, uint32_t height) {
  return TopField(PlanarSource(p, width, 2 * height));
}

void DrawNothing(const Source&, uint32_t, uint32_t, uint8_t*, int32_t) {}

}  // namespace disp
