// The phases of the reduced geometries' motion compensation, shared by the
// portable and the SSE2 primitives so that both round alike: phase k of 8
// between a first value a and a second value b is a fixed cascade of
// rounded averages x(a, b) = (a + b + 1) >> 1.
#pragma once

namespace vdec::mcphase {

template <int K, class T, class Average>
constexpr T PhaseCascade(T a, T b, Average x) {
  if constexpr (K == 0) return a;
  else if constexpr (K == 1) return x(x(x(a, b), a), a);
  else if constexpr (K == 2) return x(x(a, b), a);
  else if constexpr (K == 3) return x(x(x(a, b), a), x(a, b));
  else if constexpr (K == 4) return x(a, b);
  else if constexpr (K == 5) return x(x(x(a, b), b), x(a, b));
  else if constexpr (K == 6) return x(x(a, b), b);
  else return x(x(x(a, b), b), b);
}

}  // namespace vdec::mcphase
