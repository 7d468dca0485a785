// Table-driven coefficient coding: the code tables, the emitters, the 296
// handlers of each instance (intra and non-intra) and the block routines.
#include "realtime/bitstream/coefficients.h"

#include <array>
#include <utility>


namespace rtvenc {

namespace {

constexpr uint32_t kEscapeLength = 24;

uint32_t EscapeCode(uint32_t run, int32_t level) {
  return (uint32_t(venc::kEscapeCode.code) << 18) | ((run & 63) << 12) | (uint32_t(level) & 0xFFF);
}

CoefficientCodeTable BuildCodeTable(const venc::VlcCode* codes, size_t count) {
  CoefficientCodeTable t{};
  for (int sign = 0; sign < 2; ++sign)
    for (int run = 0; run < 32; ++run)
      for (int level = 1; level <= 64; ++level)
        t.entry[sign][run][level - 1] = {EscapeCode(uint32_t(run), sign ? -level : level), kEscapeLength, 0};
  for (size_t i = 0; i < count; ++i) {
    const venc::VlcCode& c = codes[i];
    if (c.run < 0 || c.run > 31 || c.level < 1 || c.level > 64) continue;
    for (int sign = 0; sign < 2; ++sign)
      t.entry[sign][c.run][c.level - 1] = {(uint32_t(c.code) << 1) | uint32_t(sign), uint16_t(c.length + 1), 0};
  }
  return t;
}

const CoefficientCodeTable kIntraCodes = BuildCodeTable(venc::kTableOneCodes, venc::kTableOneCount);
const CoefficientCodeTable kInterCodes = BuildCodeTable(venc::kTableZeroCodes, venc::kTableZeroCount);

// The emitters of one instance: a pair from the table (or its escape), and
// two pairs joined into one append of at most 48 bits.
template <const CoefficientCodeTable& Table>
struct Emit {
  static CoefficientCode Code(uint32_t run, int16_t level) {
    const uint32_t negative = level < 0, index = uint32_t(negative ? -level : level) - 1;
    if (run <= 31 && index < 64) return Table.entry[negative][run][index];
    return {EscapeCode(run, level), kEscapeLength, 0};
  }
  static void One(venc::BitWriter& w, uint32_t run, int16_t level) {
    const CoefficientCode c = Code(run, level);
    AppendBits(w, c.length, c.code);
  }
  static void Two(venc::BitWriter& w, uint32_t run1, int16_t level1, uint32_t run2, int16_t level2) {
    const CoefficientCode a = Code(run1, level1), b = Code(run2, level2);
    AppendBits(w, uint32_t(a.length) + b.length, (uint64_t(a.code) << b.length) | b.code);
  }
};

// The non-zero positions of a pattern among positions from..to-1.
struct Positions {
  int count = 0;
  int at[8] = {};
};
constexpr Positions NonZero(uint32_t zeros, int from, int to) {
  Positions p;
  for (int i = from; i < to; ++i)
    if (!(zeros >> i & 1)) p.at[p.count++] = i;
  return p;
}

// Codes the non-zero levels at P (in pairs where it can): the first with
// the incoming run plus the zeros before it, the others with the zeros
// between them, all known when the handler is compiled.
template <class E, Positions P, int I>
inline void EmitFrom(const int16_t* levels, uint32_t firstRun, venc::BitWriter& w) {
  const uint32_t run = I == 0 ? firstRun : uint32_t(P.at[I] - P.at[I - 1] - 1);
  if constexpr (I + 1 < P.count)
    E::Two(w, run, levels[P.at[I]], uint32_t(P.at[I + 1] - P.at[I] - 1), levels[P.at[I + 1]]);
  else
    E::One(w, run, levels[P.at[I]]);
}
template <class E, Positions P, size_t... Pair>
inline void EmitAll(const int16_t* levels, uint32_t firstRun, venc::BitWriter& w, std::index_sequence<Pair...>) {
  (EmitFrom<E, P, int(2 * Pair)>(levels, firstRun, w), ...);
}

// A straight-line handler for one pattern of positions from..to-1 (bit i
// of Zeros set: position i is zero).
template <class E, uint32_t Zeros, int From, int To>
uint32_t Dedicated(const int16_t* levels, uint32_t, uint32_t run, venc::BitWriter& w) {
  constexpr Positions p = NonZero(Zeros, From, To);
  if constexpr (p.count == 0) {
    return run + uint32_t(To - From);
  } else {
    EmitAll<E, p>(levels, run + uint32_t(p.at[0] - From), w, std::make_index_sequence<(p.count + 1) / 2>{});
    return uint32_t(To - 1 - p.at[p.count - 1]);
  }
}

template <class E>
struct Handlers;

// The middle patterns: the low nibble, then the high nibble, through the
// nibble handlers; an all-zero low nibble only adds 4 to the run.
template <class E>
uint32_t Generic(const int16_t* levels, uint32_t mask, uint32_t run, venc::BitWriter& w) {
  run = Handlers<E>::table[kLowNibble + (mask & 15)](levels, mask, run, w);
  return Handlers<E>::table[kHighNibble + (mask >> 4)](levels, mask, run, w);
}
template <class E>
uint32_t GenericLowZero(const int16_t* levels, uint32_t mask, uint32_t run, venc::BitWriter& w) {
  return Handlers<E>::table[kHighNibble + (mask >> 4)](levels, mask, run + 4, w);
}

template <class E, size_t S>
constexpr CoefficientGroupHandler HandlerFor() {
  if constexpr (S < 16 || (S >= 224 && S < 256)) return Dedicated<E, uint32_t(S), 0, 8>;
  else if constexpr (S < 224) return (S & 15) == 15 ? GenericLowZero<E> : Generic<E>;
  else if constexpr (S < kLowNibble) return Dedicated<E, uint32_t(S - kFirstGroupTail) << 1, 1, 4>;
  else if constexpr (S < kHighNibble) return Dedicated<E, uint32_t(S - kLowNibble), 0, 4>;
  else return Dedicated<E, uint32_t(S - kHighNibble) << 4, 4, 8>;
}
template <class E, size_t... S>
constexpr std::array<CoefficientGroupHandler, kCoefficientHandlerCount> BuildHandlers(std::index_sequence<S...>) {
  return {HandlerFor<E, S>()...};
}

template <class E>
struct Handlers {
  static constexpr std::array<CoefficientGroupHandler, kCoefficientHandlerCount> table =
      BuildHandlers<E>(std::make_index_sequence<kCoefficientHandlerCount>{});
};

using IntraEmit = Emit<kIntraCodes>;
using InterEmit = Emit<kInterCodes>;

}  // namespace

const CoefficientCodeTable& IntraCoefficientCodeTable() { return kIntraCodes; }
const CoefficientCodeTable& InterCoefficientCodeTable() { return kInterCodes; }
const CoefficientGroupHandler* IntraCoefficientHandlers() { return Handlers<IntraEmit>::table.data(); }
const CoefficientGroupHandler* InterCoefficientHandlers() { return Handlers<InterEmit>::table.data(); }

void CodeInterBlocks(venc::BitWriter& writer, const int16_t (*levels)[64], const int32_t* groupCount,
                     int32_t* dcPredictor) {
  venc::BitWriter w = writer;
  const CoefficientGroupHandler* h = InterCoefficientHandlers();
  for (int b = 0; b < 6; ++b) {
    const int32_t groups = groupCount[b];
    if (groups <= 0) continue;
    const int16_t* block = levels[b];
    uint32_t mask = ZeroMask(block), run;
    if (block[0] == 1 || block[0] == -1) {
      // The first coefficient's own form 1s.
      AppendBits(w, 2, block[0] < 0 ? 3u : 2u);
      run = h[kFirstGroupTail + ((mask & 15) >> 1)](block, mask, 0, w);
      run = h[kHighNibble + (mask >> 4)](block, mask, run, w);
    } else {
      run = h[mask](block, mask, 0, w);
    }
    for (int32_t g = 1; g < groups && g < 8; ++g) {
      mask = ZeroMask(block + 8 * g);
      run = mask == kAllZero ? run + 8 : h[mask](block + 8 * g, mask, run, w);
    }
    AppendBits(w, venc::kTableZeroEob.length, venc::kTableZeroEob.code);
  }
  dcPredictor[0] = dcPredictor[1] = dcPredictor[2] = kDcPredictorReset;
  writer = w;
}

}  // namespace rtvenc
