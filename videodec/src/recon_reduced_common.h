// Pieces shared by the portable and the SSE2 block reconstruction of the
// reduced-size geometries.
#pragma once

#include "kernels.h"

namespace vdec::reduced {

// The lines a geometry writes: all eight, or the top-field lines 0, 2, 4, 6.
template <bool Top>
constexpr int kLineStep = Top ? 2 : 1;

// Half width and half height: the block lines paired for output line j,
// a and a + 2, of the same field.
constexpr int PairLine(int j) { return 4 * (j / 2) + (j % 2); }

// The one-component members of a chroma routine that takes both components
// (a null component has no residual and copies the prediction).
template <AddChromaFn Both>
void CbOnly(const int16_t* cb, const uint8_t* p, uint8_t* d, int ps, int ds) {
  Both(cb, nullptr, p, d, ps, ds);
}
template <AddChromaFn Both>
void CrOnly(const int16_t* cr, const uint8_t* p, uint8_t* d, int ps, int ds) {
  Both(nullptr, cr, p, d, ps, ds);
}

}  // namespace vdec::reduced
