// Macroblock fetch kernels, portable: one template per kind and plane over
// the picture width.
#include <cstring>

#include "realtime/kernels/active_table.h"
#include "realtime/kernels/kernels_internal.h"
#include "realtime/kernels/lanes.h"

namespace rtvenc {

namespace {

// Where sample (line r, column c) of a fetched luma macroblock goes: frame
// blocks Y0 (top left) .. Y3 (bottom right), row-major.
inline int LumaSlot(int r, int c) { return ((r >> 3) * 2 + (c >> 3)) * 64 + (r & 7) * 8 + (c & 7); }

// The 8 reference bytes of a line at byte offset k from the displaced
// address, read as the DiffShift kernels read them: two aligned 64-bit
// words joined by shifts (a shift of 64 gives 0, so an aligned address
// takes the first word as it is).
inline uint64_t ShiftedWord(const uint8_t* base, int k, unsigned s) {
  uint64_t lo, hi;
  std::memcpy(&lo, base + k, 8);
  std::memcpy(&hi, base + k + 8, 8);
  return lane::ShiftRight64(lo, s) | lane::ShiftLeft64(hi, 64 - s);
}

// The reference line as 16 (luma) or 8 (chroma) bytes, read plainly or by
// aligned words.
template <bool Shifted, int Bytes>
inline void ReferenceLine(const uint8_t* ref, uint8_t* out) {
  if constexpr (Shifted) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(ref);
    const unsigned s = unsigned(address & 7) * 8;
    const uint8_t* base = ref - (address & 7);
    for (int k = 0; k < Bytes; k += 8) {
      const uint64_t w = ShiftedWord(base, k, s);
      for (int i = 0; i < 8; ++i) out[k + i] = uint8_t(w >> (8 * i));
    }
  } else {
    std::memcpy(out, ref, Bytes);
  }
}

struct Portable {
  template <typename W>
  static void YIntra(const uint8_t* src, int16_t* dst, W width) {
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) dst[LumaSlot(r, c)] = src[r * int(width) + c];
  }

  template <int Byte, typename W>
  static void CIntra(const uint8_t* src, int16_t* dst, W width) {
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) dst[r * 8 + c] = src[r * int(width) + 2 * c + Byte];
  }

  template <bool Shifted, typename W>
  static void YDiff(const uint8_t* src, const uint8_t* ref, int16_t* dst, W width) {
    uint8_t line[16];
    for (int r = 0; r < 16; ++r) {
      ReferenceLine<Shifted, 16>(ref + r * int(width), line);
      for (int c = 0; c < 16; ++c) dst[LumaSlot(r, c)] = int16_t(src[r * int(width) + c] - line[c]);
    }
  }

  // Chroma: the source is the interleaved plane (lines W bytes), the
  // reference a separate plane (lines W / 2 bytes).
  template <int Byte, bool Shifted, typename W>
  static void CDiff(const uint8_t* src, const uint8_t* ref, int16_t* dst, W width) {
    uint8_t line[8];
    for (int r = 0; r < 8; ++r) {
      ReferenceLine<Shifted, 8>(ref + r * (int(width) / 2), line);
      for (int c = 0; c < 8; ++c) dst[r * 8 + c] = int16_t(src[r * int(width) + 2 * c + Byte] - line[c]);
    }
  }
};

}  // namespace

void InitFetchKernels(FetchKernels* k, uint32_t features) {
  FillFetchKernels<Portable>(k);
  if (features & ORV_CPU_SSE2) InstallSse2FetchKernels(k);
}

const FetchKernels& ActiveFetchKernels() { return ActiveTable<FetchKernels, InitFetchKernels>(); }

}  // namespace rtvenc
