// Real-time quantisers, portable: one coefficient at a time.
#include "realtime/kernels/quantise.h"

#include "realtime/kernels/quantise_internal.h"
#include "realtime/kernels/quantise_walk.h"
#include "realtime/kernels/active_table.h"

namespace rtvenc {

namespace quant {

namespace {

struct PortableOps {
  // Bit i of the result is set where level i ends as 0. It is taken after the dead zone, so a
  // dropped 1 or -1 counts as zero.
  template <bool Rounding, bool DeadZone>
  static uint32_t Quantise(const int16_t* c, const int16_t* r, const int16_t* t, int16_t* levels) {
    uint32_t mask = 0;
    for (int i = 0; i < 8; ++i) {
      int16_t u = lane::Shl(c[i], 4);
      if constexpr (Rounding) {
        // The term follows the coefficient's sign, and halving it rounds down: a t of 5 adds 2 to
        // a positive coefficient and -3 to a negative one.
        const int16_t term = c[i] == 0 ? 0 : c[i] < 0 ? lane::Negate(t[i]) : t[i];
        u = lane::Add(u, lane::Sar(term, 1));
      }
      int16_t level = lane::MulHi(u, r[i]);
      // MulHi rounds down, so negative results move up by one. With r = 1000, c = -100 gives
      // -1600000 / 65536, floored to -25 and raised to -24, mirroring the 24 of c = 100.
      if (c[i] < 0) level = int16_t(level + 1);
      level = lane::Clamp(level, -kLevelLimit, kLevelLimit);
      if (DeadZone && (level == 1 || level == -1)) level = 0;
      levels[i] = level;
      mask |= uint32_t(level == 0) << i;
    }
    return mask;
  }
  template <bool Rounding>
  static uint32_t QuantiseDequantise(const int16_t* c, const int16_t* r, const int16_t* t, const int16_t* qw,
                                     int16_t* levels, int16_t* out) {
    const uint32_t mask = Quantise<Rounding, false>(c, r, t, levels);
    // MulLo keeps only 16 bits, so level times qw must fit a signed word, or the product wraps
    // before the shift.
    for (int i = 0; i < 8; ++i) out[i] = lane::Clamp(lane::Sar(lane::MulLo(levels[i], qw[i]), 4), -2048, 2047);
    return mask;
  }
};

}  // namespace

}  // namespace quant

void InitQuantiserKernels(QuantiserKernels* k, uint32_t features) {
  quant::FillQuantiserKernels<quant::PortableOps>(k);
  if (features & ORV_CPU_SSE2) quant::InstallSse2QuantiserKernels(k);
}

const QuantiserKernels& ActiveQuantiserKernels() { return ActiveTable<QuantiserKernels, InitQuantiserKernels>(); }

}  // namespace rtvenc
