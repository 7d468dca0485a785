// What the portable table fillers and the SSE2 ones share.
#pragma once

#include "realtime/kernels/dct_flow.h"
#include "realtime/kernels/kernels.h"

namespace rtvenc {

// Replace the slots that have SSE2 twins.
void InstallSse2FetchKernels(FetchKernels* k);
void InstallSse2FdctKernels(FdctKernels* k);
void InstallSse2IdctKernels(IdctKernels* k);

// Runs fill(Width) once for every width group with the group's width as a
// compile-time constant.
template <typename Fill>
void ForEachGroup(Fill&& fill) {
  fill(kGroup320, FixedWidth<320>{});
  fill(kGroup288, FixedWidth<288>{});
  fill(kGroup480, FixedWidth<480>{});
  fill(kGroup640, FixedWidth<640>{});
  fill(kGroup720, FixedWidth<720>{});
}

// A fixed-width member as the table's two- or three-argument kernel.
template <typename W, void (*F)(const uint8_t*, int16_t*, W)>
void Fixed(const uint8_t* s, int16_t* d) { F(s, d, W{}); }
template <typename W, void (*F)(const uint8_t*, const uint8_t*, int16_t*, W)>
void Fixed(const uint8_t* s, const uint8_t* r, int16_t* d) { F(s, r, d, W{}); }
template <typename W, void (*F)(const int16_t*, uint8_t*, W)>
void FixedStore(const int16_t* c, uint8_t* d) { F(c, d, W{}); }

// Fills every fetch slot from M<W>, the members of one width W (FixedWidth
// or int): YIntra, CbIntra, CrIntra, YDiff, ..., CrDiffShift.
template <template <typename> class M>
void FillFetchKernels(FetchKernels* k) {
  ForEachGroup([k](WidthGroup g, auto width) {
    using W = decltype(width);
    k->intra[g][kPlaneY] = Fixed<W, M<W>::YIntra>;
    k->intra[g][kPlaneCb] = Fixed<W, M<W>::CbIntra>;
    k->intra[g][kPlaneCr] = Fixed<W, M<W>::CrIntra>;
    k->diff[g][kPlaneY] = Fixed<W, M<W>::YDiff>;
    k->diff[g][kPlaneCb] = Fixed<W, M<W>::CbDiff>;
    k->diff[g][kPlaneCr] = Fixed<W, M<W>::CrDiff>;
    k->diffShift[g][kPlaneY] = Fixed<W, M<W>::YDiffShift>;
    k->diffShift[g][kPlaneCb] = Fixed<W, M<W>::CbDiffShift>;
    k->diffShift[g][kPlaneCr] = Fixed<W, M<W>::CrDiffShift>;
  });
  k->intraAtWidth[kPlaneY] = M<int>::YIntra;
  k->intraAtWidth[kPlaneCb] = M<int>::CbIntra;
  k->intraAtWidth[kPlaneCr] = M<int>::CrIntra;
  k->diffAtWidth[kPlaneY] = M<int>::YDiff;
  k->diffAtWidth[kPlaneCb] = M<int>::CbDiff;
  k->diffAtWidth[kPlaneCr] = M<int>::CrDiff;
  k->diffShiftAtWidth[kPlaneY] = M<int>::YDiffShift;
  k->diffShiftAtWidth[kPlaneCb] = M<int>::CbDiffShift;
  k->diffShiftAtWidth[kPlaneCr] = M<int>::CrDiffShift;
}


// ---- Forward DCT ---------------------------------------------------------------

namespace dct {
// What a forward member reads: a luma field block, the Cb or Cr bytes of
// chroma pairs, one field of a fetched luma half, a fetched chroma block.
enum class Source { kLuma, kCb, kCr, kResidualY, kResidualC };
// What it leaves out: nothing, words 42..47 (pruned luma), or frequencies
// u >= 4 (pruned residual: 0 in words 22, 23, 34, 35; words 36..47 alone).
enum class Prune { kNone, kLuma, kResidual };
}  // namespace dct

// Fills every forward slot from M<S, SetA, P>, a member reading source S
// with constant set A (or B) and pruning P: M::Intra<W>(source, block, W)
// for the intra sources, M::Residual(source, block) for the residual ones.
template <template <dct::Source, bool, dct::Prune> class M>
void FillFdctKernels(FdctKernels* k) {
  using dct::Prune;
  using dct::Source;
  ForEachGroup([k](WidthGroup g, auto width) {
    using W = decltype(width);
    constexpr bool setA = W::value == 720 || W::value == 480;
    k->fieldY[g] = Fixed<W, M<Source::kLuma, setA, Prune::kNone>::template Intra<W>>;
    k->cb[g] = Fixed<W, M<Source::kCb, setA, Prune::kNone>::template Intra<W>>;
    k->cr[g] = Fixed<W, M<Source::kCr, setA, Prune::kNone>::template Intra<W>>;
    if (g == kGroup288 || g == kGroup640)
      k->fieldYAlt[g] = Fixed<W, M<Source::kLuma, false, Prune::kLuma>::template Intra<W>>;
    if (g == kGroup320 || g == kGroup288 || g == kGroup720) {
      k->fieldYAtWidth[g] = M<Source::kLuma, setA, Prune::kNone>::template Intra<int>;
      k->cbAtWidth[g] = M<Source::kCb, setA, Prune::kNone>::template Intra<int>;
      k->crAtWidth[g] = M<Source::kCr, setA, Prune::kNone>::template Intra<int>;
    }
    if (g == kGroup288) k->fieldYAltAtWidth[g] = M<Source::kLuma, false, Prune::kLuma>::template Intra<int>;
  });
  k->residualY = M<Source::kResidualY, false, Prune::kNone>::Residual;
  k->residualYAlt = M<Source::kResidualY, false, Prune::kResidual>::Residual;
  k->residualC = M<Source::kResidualC, false, Prune::kNone>::Residual;
  k->residualCAlt = M<Source::kResidualC, false, Prune::kResidual>::Residual;
}

// ---- Inverse DCT ------------------------------------------------------------------

// Fills every inverse slot from M<C, Luma>::Store<W>(coefficients,
// destination, W), the member of class C for the luma or chroma plane.
template <template <IdctClass, bool> class M>
void FillIdctKernels(IdctKernels* k) {
  ForEachGroup([k](WidthGroup g, auto width) {
    using W = decltype(width);
    auto one = [&]<IdctClass C>() {
      k->store[g][C][kIdctLuma] = FixedStore<W, M<C, true>::template Store<W>>;
      k->store[g][C][kIdctChroma] = FixedStore<W, M<C, false>::template Store<W>>;
    };
    one.template operator()<kIdctFull>();
    one.template operator()<kIdctFour>();
    one.template operator()<kIdctSingle>();
  });
  auto any = [k]<IdctClass C>() {
    k->storeAtWidth[C][kIdctLuma] = M<C, true>::template Store<int>;
    k->storeAtWidth[C][kIdctChroma] = M<C, false>::template Store<int>;
  };
  any.template operator()<kIdctFull>();
  any.template operator()<kIdctFour>();
  any.template operator()<kIdctSingle>();
}

}  // namespace rtvenc
