// The UYVY-order conversions: the same in every processor class.
#include "display/convert/picture.h"
#include "display/convert/tables.h"
#include "win32/system.h"

namespace disp {
namespace {

// Rows 2j and 2j+1 from luma rows 2j and 2j+1 and chroma row j.
void FrameConvert(const UyvyRowKernels& k, const Source& s, uint32_t w, uint32_t h, uint8_t* dst, int32_t pitch) {
  for (uint32_t r = 0; r < h / 2 * 2; ++r) {
    RowSources row{};
    row.row = LumaRow(s, r);
    row.chroma = ChromaRow(s, r / 2);
    k.pack(row, w, OutputRow(dst, r, pitch));
  }
}

// Groups of four rows (G = H/4 of them): rows 4g and 4g+2 keep their luma,
// rows 4g+1 and 4g+3 take the median of their luma and their neighbours'
// (but the picture's last row); rows 4g and 4g+1 take chroma row 2g, rows
// 4g+2 and 4g+3 the median of chroma rows 2g, 2g+1 and 2g+2 (the last
// chroma row standing in for one beyond it), but the picture's last row,
// which takes chroma row 2g+1.
void MedianFieldConvert(const UyvyRowKernels& k, const Source& s, uint32_t w, uint32_t h, uint8_t* dst,
                        int32_t pitch) {
  const uint32_t groups = h / 4;
  const uint32_t lastChroma = h / 2 - 1;
  for (uint32_t g = 0; g < groups; ++g) {
    const bool last = g + 1 == groups;
    const uint32_t r = 4 * g;
    RowSources top{};
    top.row = LumaRow(s, r);
    top.chroma = ChromaRow(s, 2 * g);
    k.pack(top, w, OutputRow(dst, r, pitch));
    top.above = LumaRow(s, r);
    top.row = LumaRow(s, r + 1);
    top.below = LumaRow(s, r + 2);
    k.packLumaMedian(top, w, OutputRow(dst, r + 1, pitch));

    RowSources bottom{};
    bottom.row = LumaRow(s, r + 2);
    bottom.chromaAbove = ChromaRow(s, 2 * g);
    bottom.chroma = ChromaRow(s, 2 * g + 1);
    bottom.chromaBelow = ChromaRow(s, 2 * g + 2 <= lastChroma ? 2 * g + 2 : lastChroma);
    k.packChromaMedian(bottom, w, OutputRow(dst, r + 2, pitch));
    if (last) {
      RowSources plain{};
      plain.row = LumaRow(s, r + 3);
      plain.chroma = ChromaRow(s, 2 * g + 1);
      k.pack(plain, w, OutputRow(dst, r + 3, pitch));
    } else {
      bottom.above = LumaRow(s, r + 2);
      bottom.row = LumaRow(s, r + 3);
      bottom.below = LumaRow(s, r + 4);
      k.packBothMedian(bottom, w, OutputRow(dst, r + 3, pitch));
    }
  }
}

template <bool Sse2>
struct Members {
  static void Frame(const Source& s, uint32_t w, uint32_t h, uint8_t* d, int32_t p) {
    FrameConvert(UyvyRows(Sse2), s, w, h, d, p);
  }
  static void Field(const Source& s, uint32_t w, uint32_t h, uint8_t* d, int32_t p) {
    MedianFieldConvert(UyvyRows(Sse2), s, w, h, d, p);
  }
  static constexpr UyvyConversions kTable = {Frame, Field};
};

}  // namespace

void InitUyvyConversions(UyvyConversions* k, uint32_t features) {
  *k = Members<false>::kTable;
  if (features & ORV_CPU_SSE2) *k = Members<true>::kTable;
}

}  // namespace disp
