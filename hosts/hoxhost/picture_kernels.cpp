// Portable row kernels of the host's picture conversions and the choice of
// the kernel family.
#include "hosts/hoxhost/picture_kernels.h"

#include "hosts/hoxhost/picture_kernels_internal.h"
#include "win32/system.h"

namespace hoxhost {

// Tries neighbouring colours at most one step away in each channel and overwrites c with the first
// that GivesBack accepts; c stays untouched when none does, so the caller stores its original
// colour.
void MoveToGivingColour(const venc::RgbYuvCoefficients& w, int c[3], int y, int cb, int cr) {
  for (int step = 1; step < 27; ++step) {
    // The base-3 digits of step, less 1, are the offsets of B, G and R, blue varying fastest: step
    // 14 has digits 2, 1, 1 and tries B + 1 alone. Step 13 is c itself, which has already failed.
    const int t[3] = {c[0] + step % 3 - 1, c[1] + step / 3 % 3 - 1, c[2] + step / 9 - 1};
    // Candidates outside 0 to 255 are passed over because clipping them later would store a colour
    // other than the one tested.
    if (step == 13 || std::min({t[0], t[1], t[2]}) < 0 || std::max({t[0], t[1], t[2]}) > 255) continue;
    if (GivesBack(w, t, y, cb, cr)) {
      std::copy(t, t + 3, c);
      return;
    }
  }
}

namespace {

inline uint8_t ClipColour(int v) { return uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

void InverseRowPortable(const InverseTables& t, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int width,
                        uint8_t* bgr, bool carriesChroma) {
  const bool check = t.check && carriesChroma;
  for (int x = 0; x < width; x += 2) {
    // The chroma share of the pair.
    const int32_t* u = t.fromCb[cb[x / 2]];
    const int32_t* v = t.fromCr[cr[x / 2]];
    // Both pixels of a pair use one chroma sample, so its share is added once; an odd width leaves
    // the last pair with a single pixel.
    const int32_t shared[3] = {u[0] + v[0], u[1] + v[1], u[2] + v[2]};
    for (int p = x; p < x + 2 && p < width; ++p) {
      const int32_t* y = t.fromY[luma[p]];
      int c[3] = {(y[0] + shared[0]) >> kInverseShift, (y[1] + shared[1]) >> kInverseShift,
                  (y[2] + shared[2]) >> kInverseShift};
      // Tested before clipping, and only on the pair's even pixel.
      if (check && p == x && !GivesBack(t.weights, c, luma[p], cb[x / 2], cr[x / 2]))
        MoveToGivingColour(t.weights, c, luma[p], cb[x / 2], cr[x / 2]);
      uint8_t* out = bgr + 3 * p;
      out[0] = ClipColour(c[0]);
      out[1] = ClipColour(c[1]);
      out[2] = ClipColour(c[2]);
    }
  }
}

void DisplayRowsPortable(const uint8_t* top, const uint8_t* bottom, int bytesPerPixel, int width, uint8_t* lumaTop,
                         uint8_t* lumaBottom, uint8_t* cb, uint8_t* cr) {
  const uint8_t* rows[2] = {top, bottom};
  uint8_t* lumaRows[2] = {lumaTop, lumaBottom};
  for (int x = 0; x < width; x += 2) {
    int sumB = 0, sumG = 0, sumR = 0, n = 0;
    // A null bottom row ends the loop, so n counts just the pixels present: 1, 2 or 4.
    for (int r = 0; r < 2 && rows[r]; ++r)
      for (int p = x; p < x + 2 && p < width; ++p, ++n) {
        const uint8_t* pixel = rows[r] + size_t(p) * size_t(bytesPerPixel);
        // White gives (32 * 2858040 + 7066644) / 417498 = 235, black 16.
        lumaRows[r][p] = DisplayLuma(pixel[0], pixel[1], pixel[2]);
        sumB += pixel[0];
        sumG += pixel[1];
        sumR += pixel[2];
      }
    // A whole square (the common case) divides by a constant.
    if (n == 4) {
      // Four pure blue pixels have sumB = 1020: 314160 / 5604 rounds to 56, so Cb is 240.
      cb[x / 2] = DisplayCb(sumB, sumG, sumR, 4);
      cr[x / 2] = DisplayCr(sumB, sumG, sumR, 4);
    } else {
      cb[x / 2] = DisplayCb(sumB, sumG, sumR, n);
      cr[x / 2] = DisplayCr(sumB, sumG, sumR, n);
    }
  }
}

// The portable pair goes in first, so both pointers are set whatever the features.
void InitPictureKernels(PictureKernels* k, uint32_t cpuFeatures) {
  k->inverseRow = InverseRowPortable;
  k->displayRows = DisplayRowsPortable;
  if (cpuFeatures & ORV_CPU_SSE2) {
    k->inverseRow = InverseRowSse2;
    k->displayRows = DisplayRowsSse2;
  }
}

const PictureKernels& ActivePictureKernels() {
  // Initialised once, even with concurrent first callers; the reference stays valid afterwards.
  static const PictureKernels kernels = [] {
    PictureKernels k;
    InitPictureKernels(&k, OrvCpuFeatures());
    return k;
  }();
  return kernels;
}

}  // namespace hoxhost
