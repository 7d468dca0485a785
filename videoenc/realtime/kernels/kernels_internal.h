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

// The fetch slots of group g at width W (FixedWidth or int) from the
// kernels of K: YIntra<W>, CIntra<Byte, W> (byte 0 of each pair for Cb, 1
// for Cr), YDiff<Shifted, W> and CDiff<Byte, Shifted, W> (Shifted: the
// DiffShift reading of the reference).
template <class K, typename W>
void FillFetchGroup(FetchKernels* k, WidthGroup g) {
  k->intra[g][kPlaneY] = Fixed<W, K::template YIntra<W>>;
  k->intra[g][kPlaneCb] = Fixed<W, K::template CIntra<0, W>>;
  k->intra[g][kPlaneCr] = Fixed<W, K::template CIntra<1, W>>;
  k->diff[g][kPlaneY] = Fixed<W, K::template YDiff<false, W>>;
  k->diff[g][kPlaneCb] = Fixed<W, K::template CDiff<0, false, W>>;
  k->diff[g][kPlaneCr] = Fixed<W, K::template CDiff<1, false, W>>;
  k->diffShift[g][kPlaneY] = Fixed<W, K::template YDiff<true, W>>;
  k->diffShift[g][kPlaneCb] = Fixed<W, K::template CDiff<0, true, W>>;
  k->diffShift[g][kPlaneCr] = Fixed<W, K::template CDiff<1, true, W>>;
}

template <class K>
void FillFetchKernels(FetchKernels* k) {
  FillFetchGroup<K, FixedWidth<320>>(k, kGroup320);
  FillFetchGroup<K, FixedWidth<288>>(k, kGroup288);
  FillFetchGroup<K, FixedWidth<480>>(k, kGroup480);
  FillFetchGroup<K, FixedWidth<640>>(k, kGroup640);
  FillFetchGroup<K, FixedWidth<720>>(k, kGroup720);
  k->intraAtWidth[kPlaneY] = K::template YIntra<int>;
  k->intraAtWidth[kPlaneCb] = K::template CIntra<0, int>;
  k->intraAtWidth[kPlaneCr] = K::template CIntra<1, int>;
  k->diffAtWidth[kPlaneY] = K::template YDiff<false, int>;
  k->diffAtWidth[kPlaneCb] = K::template CDiff<0, false, int>;
  k->diffAtWidth[kPlaneCr] = K::template CDiff<1, false, int>;
  k->diffShiftAtWidth[kPlaneY] = K::template YDiff<true, int>;
  k->diffShiftAtWidth[kPlaneCb] = K::template CDiff<0, true, int>;
  k->diffShiftAtWidth[kPlaneCr] = K::template CDiff<1, true, int>;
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

// A forward member of K: K::Transform<S, SetA, P>(source, block, width)
// reading source S with constant set A (or B) and pruning P, as the
// table's intra and residual kernels.
template <class K, dct::Source S, bool SetA, dct::Prune P>
struct FdctMember {
  template <typename W>
  static void Intra(const uint8_t* source, int16_t* block, W width) {
    K::template Transform<S, SetA, P>(source, block, width);
  }
  static void Residual(const int16_t* source, int16_t* block) { K::template Transform<S, SetA, P>(source, block, 0); }
};

// The forward slots of group g at width W from the members of K. The 720
// and 480 groups use set A; the 288 and 640 groups have pruned luma
// members; the 320, 288 and 720 groups serve other widths too.
template <class K, typename W>
void FillFdctGroup(FdctKernels* k, WidthGroup g) {
  using dct::Prune;
  using dct::Source;
  constexpr bool setA = W::value == 720 || W::value == 480;
  k->fieldY[g] = Fixed<W, FdctMember<K, Source::kLuma, setA, Prune::kNone>::template Intra<W>>;
  k->cb[g] = Fixed<W, FdctMember<K, Source::kCb, setA, Prune::kNone>::template Intra<W>>;
  k->cr[g] = Fixed<W, FdctMember<K, Source::kCr, setA, Prune::kNone>::template Intra<W>>;
  if (g == kGroup288 || g == kGroup640)
    k->fieldYAlt[g] = Fixed<W, FdctMember<K, Source::kLuma, false, Prune::kLuma>::template Intra<W>>;
  if (g == kGroup320 || g == kGroup288 || g == kGroup720) {
    k->fieldYAtWidth[g] = FdctMember<K, Source::kLuma, setA, Prune::kNone>::template Intra<int>;
    k->cbAtWidth[g] = FdctMember<K, Source::kCb, setA, Prune::kNone>::template Intra<int>;
    k->crAtWidth[g] = FdctMember<K, Source::kCr, setA, Prune::kNone>::template Intra<int>;
  }
  if (g == kGroup288)
    k->fieldYAltAtWidth[g] = FdctMember<K, Source::kLuma, false, Prune::kLuma>::template Intra<int>;
}

template <class K>
void FillFdctKernels(FdctKernels* k) {
  using dct::Prune;
  using dct::Source;
  FillFdctGroup<K, FixedWidth<320>>(k, kGroup320);
  FillFdctGroup<K, FixedWidth<288>>(k, kGroup288);
  FillFdctGroup<K, FixedWidth<480>>(k, kGroup480);
  FillFdctGroup<K, FixedWidth<640>>(k, kGroup640);
  FillFdctGroup<K, FixedWidth<720>>(k, kGroup720);
  k->residualY = FdctMember<K, Source::kResidualY, false, Prune::kNone>::Residual;
  k->residualYAlt = FdctMember<K, Source::kResidualY, false, Prune::kResidual>::Residual;
  k->residualC = FdctMember<K, Source::kResidualC, false, Prune::kNone>::Residual;
  k->residualCAlt = FdctMember<K, Source::kResidualC, false, Prune::kResidual>::Residual;
}

// ---- Inverse DCT ------------------------------------------------------------------

// The inverse slots of class C from K::Store<C, Luma, W>(coefficients,
// destination, W): group g at width W, and the any-width members.
template <class K, IdctClass C, typename W>
void FillIdctClass(IdctKernels* k, WidthGroup g) {
  k->store[g][C][kIdctLuma] = FixedStore<W, K::template Store<C, true, W>>;
  k->store[g][C][kIdctChroma] = FixedStore<W, K::template Store<C, false, W>>;
}
template <class K, typename W>
void FillIdctGroup(IdctKernels* k, WidthGroup g) {
  FillIdctClass<K, kIdctFull, W>(k, g);
  FillIdctClass<K, kIdctFour, W>(k, g);
  FillIdctClass<K, kIdctSingle, W>(k, g);
}
template <class K, IdctClass C>
void FillIdctAtWidth(IdctKernels* k) {
  k->storeAtWidth[C][kIdctLuma] = K::template Store<C, true, int>;
  k->storeAtWidth[C][kIdctChroma] = K::template Store<C, false, int>;
}

template <class K>
void FillIdctKernels(IdctKernels* k) {
  FillIdctGroup<K, FixedWidth<320>>(k, kGroup320);
  FillIdctGroup<K, FixedWidth<288>>(k, kGroup288);
  FillIdctGroup<K, FixedWidth<480>>(k, kGroup480);
  FillIdctGroup<K, FixedWidth<640>>(k, kGroup640);
  FillIdctGroup<K, FixedWidth<720>>(k, kGroup720);
  FillIdctAtWidth<K, kIdctFull>(k);
  FillIdctAtWidth<K, kIdctFour>(k);
  FillIdctAtWidth<K, kIdctSingle>(k);
}

}  // namespace rtvenc
