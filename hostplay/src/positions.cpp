// Position conversions, the duration of divided sets, and the search for
// the last frame a seek accepts.
#include "hostplay/src/positions.h"

#include <climits>

#include "common/divided_set.h"
#include "common/part_name.h"

namespace hostplay {
namespace {

using Wide = unsigned __int128;

constexpr uint64_t kMediaTimePerSecond = 10000000;           // 100 ns units
constexpr uint64_t kMediaTimePer1000Seconds = 10000000000;   // frame rates count per 1000 s

// n x m / d in 128 bits, rounded down or to nearest; 0 for d = 0.
Wide Scale(Wide n, Wide m, Wide d, bool nearest) {
  if (d == 0) return 0;
  return (n * m + (nearest ? d / 2 : 0)) / d;
}

int64_t ClampUnits(Wide v) { return v > Wide(INT64_MAX) ? INT64_MAX : int64_t(v); }
uint32_t ClampPosition(Wide v) { return v > Wide(UINT32_MAX) ? UINT32_MAX : uint32_t(v); }

}  // namespace

int64_t ToGraphUnits(PlayTimeFormat format, uint32_t p, const PlayRates& r) {
  switch (format) {
    case kPlayFormatMediaTime:
      return r.hasVideo ? ClampUnits(Scale(p, kMediaTimePer1000Seconds, r.frameRate, false))
                        : ClampUnits(Scale(p, kMediaTimePerSecond, r.samplingRate, false));
    case kPlayFormatByte:
      return r.hasVideo ? ClampUnits(Scale(Wide(p) * 1000, r.byteRate, r.frameRate, false))
                        : ClampUnits(Scale(p, r.byteRate, r.samplingRate, false));
    default:
      return p;
  }
}

uint32_t FromGraphUnits(PlayTimeFormat format, int64_t units, const PlayRates& r) {
  if (units <= 0) return 0;
  const Wide u = Wide(uint64_t(units));
  switch (format) {
    case kPlayFormatMediaTime:
      return r.hasVideo ? ClampPosition(Scale(u, r.frameRate, kMediaTimePer1000Seconds, true))
                        : ClampPosition(Scale(u, r.samplingRate, kMediaTimePerSecond, true));
    case kPlayFormatByte:
      return r.hasVideo ? ClampPosition(Scale(u, r.frameRate, Wide(r.byteRate) * 1000, true))
                        : ClampPosition(Scale(u, r.samplingRate, r.byteRate, true));
    default:
      return ClampPosition(u);
  }
}

int DividedFileDuration(const char* fileName, uint32_t frameRate, uint32_t byteRate, uint32_t* frames) {
  if (!fileName || byteRate == 0) return 0;
  std::string base, extension;
  long part = 0;
  if (orv::SplitPartName(fileName, &base, &extension, nullptr, &part) != 0) return 0;
  uint64_t size = 0;
  if (!orv::FileSize64(orv::FormatPartName(base, extension, 1).c_str(), &size)) return 0;
  if (!orv::FileSize64(orv::FormatPartName(base, extension, 0).c_str(), &size)) return 0;
  Wide total = size;
  for (long n = 1; orv::FileSize64(orv::FormatPartName(base, extension, n).c_str(), &size); ++n) total += size;
  if (frames) *frames = ClampPosition(Scale(total, frameRate, Wide(byteRate) * 1000, false));
  return 1;
}

int64_t ShowLastAcceptedFrame(uint32_t frame, const std::function<bool(uint32_t)>& seek) {
  if (seek(frame)) return frame;
  // Frames below `refused` up to the last decodable one are accepted;
  // `accepted` is the highest one seen accepted (-1: none yet).
  int64_t refused = frame, accepted = -1;
  bool lastShown = false;
  while (refused - accepted > 1) {
    const int64_t mid = accepted + (refused - accepted) / 2;
    lastShown = seek(uint32_t(mid));
    (lastShown ? accepted : refused) = mid;
  }
  // A refused seek leaves nothing shown: show the frame found again.
  if (accepted >= 0 && !lastShown && !seek(uint32_t(accepted))) return -1;
  return accepted;
}

}  // namespace hostplay
