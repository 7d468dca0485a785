// What the portable table fillers and the SSE2 ones share.
#pragma once

#include "realtime/kernels/dct_flow.h"
#include "realtime/kernels/kernels.h"

namespace rtvenc {

// Replace the slots that have SSE2 twins.
void InstallSse2FetchKernels(FetchKernels* k);
void InstallSse2FdctKernels(FdctKernels* k);
void InstallSse2IdctKernels(IdctKernels* k);

// The table fillers are plain function templates over the members' class
// templates (no lambdas: a lambda inside them could be named alike in the
// portable and the SSE2 file and folded into one by the linker).

// A fixed-width member as the table's two- or three-argument kernel.
template <typename W, void (*F)(const uint8_t*, int16_t*, W)>
void Fixed(const uint8_t* s, int16_t* d) { F(s, d, W{}); }
template <typename W, void (*F)(const uint8_t*, const uint8_t*, int16_t*, W)>
void Fixed(const uint8_t* s, const uint8_t* r, int16_t* d) { F(s, r, d, W{}); }
template <typename W, void (*F)(const int16_t*, uint8_t*, W)>
void FixedStore(const int16_t* c, uint8_t* d) { F(c, d, W{}); }

// ---- Fetch ------------------------------------------------------------------------

// The fetch slots of group g from M<W>, the members of one width W
// (FixedWidth or int): YIntra, CbIntra, CrIntra, YDiff, ..., CrDiffShift.
template <template <typename> class M, typename W>
void FillFetchGroup(FetchKernels* k, WidthGroup g) {
  k->intra[g][kPlaneY] = Fixed<W, M<W>::YIntra>;
  k->intra[g][kPlaneCb] = Fixed<W, M<W>::CbIntra>;
  k->intra[g][kPlaneCr] = Fixed<W, M<W>::CrIntra>;
  k->diff[g][kPlaneY] = Fixed<W, M<W>::YDiff>;
  k->diff[g][kPlaneCb] = Fixed<W, M<W>::CbDiff>;
  k->diff[g][kPlaneCr] = Fixed<W, M<W>::CrDiff>;
  k->diffShift[g][kPlaneY] = Fixed<W, M<W>::YDiffShift>;
  k->diffShift[g][kPlaneCb] = Fixed<W, M<W>::CbDiffShift>;
  k->diffShift[g][kPlaneCr] = Fixed<W, M<W>::CrDiffShift>;
}

template <template <typename> class M>
void FillFetchKernels(FetchKernels* k) {
  FillFetchGroup<M, FixedWidth<320>>(k, kGroup320);
  FillFetchGroup<M, FixedWidth<288>>(k, kGroup288);
  FillFetchGroup<M, FixedWidth<480>>(k, kGroup480);
  FillFetchGroup<M, FixedWidth<640>>(k, kGroup640);
  FillFetchGroup<M, FixedWidth<720>>(k, kGroup720);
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

// The forward slots of group g (width W) from M<S, SetA, P>, a member
// reading source S with constant set A (or B) and pruning P:
// M::Intra<W>(source, block, W) for the intra sources, M::Residual(source,
// block) for the residual ones. The 720 and 480 groups use set A; the 288
// and 640 groups have pruned luma members; the 320, 288 and 720 groups
// serve other widths too.
template <template <dct::Source, bool, dct::Prune> class M, typename W>
void FillFdctGroup(FdctKernels* k, WidthGroup g) {
  using dct::Prune;
  using dct::Source;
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
}

template <template <dct::Source, bool, dct::Prune> class M>
void FillFdctKernels(FdctKernels* k) {
  using dct::Prune;
  using dct::Source;
  FillFdctGroup<M, FixedWidth<320>>(k, kGroup320);
  FillFdctGroup<M, FixedWidth<288>>(k, kGroup288);
  FillFdctGroup<M, FixedWidth<480>>(k, kGroup480);
  FillFdctGroup<M, FixedWidth<640>>(k, kGroup640);
  FillFdctGroup<M, FixedWidth<720>>(k, kGroup720);
  k->residualY = M<Source::kResidualY, false, Prune::kNone>::Residual;
  k->residualYAlt = M<Source::kResidualY, false, Prune::kResidual>::Residual;
  k->residualC = M<Source::kResidualC, false, Prune::kNone>::Residual;
  k->residualCAlt = M<Source::kResidualC, false, Prune::kResidual>::Residual;
}

// ---- Inverse DCT ------------------------------------------------------------------

// The inverse slots of class C from M<C, Luma>::Store<W>(coefficients,
// destination, W): group g at width W, and the any-width members.
template <template <IdctClass, bool> class M, IdctClass C, typename W>
void FillIdctClass(IdctKernels* k, WidthGroup g) {
  k->store[g][C][kIdctLuma] = FixedStore<W, M<C, true>::template Store<W>>;
  k->store[g][C][kIdctChroma] = FixedStore<W, M<C, false>::template Store<W>>;
}
template <template <IdctClass, bool> class M, typename W>
void FillIdctGroup(IdctKernels* k, WidthGroup g) {
  FillIdctClass<M, kIdctFull, W>(k, g);
  FillIdctClass<M, kIdctFour, W>(k, g);
  FillIdctClass<M, kIdctSingle, W>(k, g);
}
template <template <IdctClass, bool> class M, IdctClass C>
void FillIdctAtWidth(IdctKernels* k) {
  k->storeAtWidth[C][kIdctLuma] = M<C, true>::template Store<int>;
  k->storeAtWidth[C][kIdctChroma] = M<C, false>::template Store<int>;
}

template <template <IdctClass, bool> class M>
void FillIdctKernels(IdctKernels* k) {
  FillIdctGroup<M, FixedWidth<320>>(k, kGroup320);
  FillIdctGroup<M, FixedWidth<288>>(k, kGroup288);
  FillIdctGroup<M, FixedWidth<480>>(k, kGroup480);
  FillIdctGroup<M, FixedWidth<640>>(k, kGroup640);
  FillIdctGroup<M, FixedWidth<720>>(k, kGroup720);
  FillIdctAtWidth<M, kIdctFull>(k);
  FillIdctAtWidth<M, kIdctFour>(k);
  FillIdctAtWidth<M, kIdctSingle>(k);
}

}  // namespace rtvenc
