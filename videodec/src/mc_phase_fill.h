// Fills the phase tables of the reduced geometries from a provider of
// members: K::One<W, Average, H8, V8, N> (one-source, phases in eighths) and
// K::Two<W, Average, H8> (two-source, horizontal phase only). The portable
// and the SSE2 primitives use the same filler, so both tables hold the same
// member at the same index.
#pragma once

#include <utility>

#include "kernels.h"

namespace vdec::mcphase {

template <class K, int G, bool Avg, int N, int V, int... H>
void FillBothRow(McPhaseSet& m, std::integer_sequence<int, H...>) {
  constexpr McGeometryShape s = kMcShapes[G];
  (
      [&] {
        if constexpr (H != 0)
          m.both[N - 1][V][H] = &K::template One<s.width, Avg, H*(8 / s.horizontalPhases), V*(8 / s.verticalPhases), N>;
      }(),
      ...);
}

template <class K, int G, bool Avg, int N, int... V>
void FillBoth(McPhaseSet& m, std::integer_sequence<int, V...>) {
  constexpr McGeometryShape s = kMcShapes[G];
  (
      [&] {
        if constexpr (V != 0) FillBothRow<K, G, Avg, N, V>(m, std::make_integer_sequence<int, s.horizontalPhases>{});
      }(),
      ...);
}

template <class K, int G, bool Avg, int... V>
void FillVertical(McPhaseSet& m, std::integer_sequence<int, V...>) {
  constexpr McGeometryShape s = kMcShapes[G];
  (
      [&] {
        if constexpr (V != 0) m.vertical[V] = &K::template One<s.width, Avg, 0, V*(8 / s.verticalPhases), 1>;
      }(),
      ...);
}

template <class K, int G, bool Avg, int... H>
void FillHorizontal(McPhaseSet& m, std::integer_sequence<int, H...>) {
  constexpr McGeometryShape s = kMcShapes[G];
  (
      [&] {
        if constexpr (H != 0) m.horizontal[H] = &K::template Two<s.width, Avg, H*(8 / s.horizontalPhases)>;
      }(),
      ...);
}

template <class K, int G, bool Avg>
McPhaseSet PhaseSet() {
  constexpr McGeometryShape s = kMcShapes[G];
  McPhaseSet m{};
  m.copy = &K::template One<s.width, Avg, 0, 0, 1>;
  FillVertical<K, G, Avg>(m, std::make_integer_sequence<int, s.verticalPhases>{});
  FillHorizontal<K, G, Avg>(m, std::make_integer_sequence<int, s.horizontalPhases>{});
  FillBoth<K, G, Avg, 1>(m, std::make_integer_sequence<int, s.verticalPhases>{});
  FillBoth<K, G, Avg, 2>(m, std::make_integer_sequence<int, s.verticalPhases>{});
  return m;
}

template <class K>
void FillPhaseKernels(McKernels* k) {
  k->phasePut[kMcHalfWidth] = PhaseSet<K, kMcHalfWidth, false>();
  k->phasePut[kMcHalfSize] = PhaseSet<K, kMcHalfSize, false>();
  k->phasePut[kMcQuarterWidth] = PhaseSet<K, kMcQuarterWidth, false>();
  k->phaseAverage[kMcHalfWidth] = PhaseSet<K, kMcHalfWidth, true>();
  k->phaseAverage[kMcHalfSize] = PhaseSet<K, kMcHalfSize, true>();
  k->phaseAverage[kMcQuarterWidth] = PhaseSet<K, kMcQuarterWidth, true>();
}

}  // namespace vdec::mcphase
