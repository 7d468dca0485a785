// The parameter services every library built on the control code shares:
// pictures per second, the Video CD shape, the query's order of checks,
// the peak rate and the matrices a caller may set.
#include "encoder/params.h"

namespace venc {

namespace {

constexpr DWORD kPicturesPerSecond[9] = {0, 24, 24, 25, 30, 30, 50, 60, 60};

}  // namespace

DWORD PicturesPerSecond(DWORD code) { return code < 9 ? kPicturesPerSecond[code] : 0; }

bool IsVideoCdSetting(const BITMAPINFOHEADER* out, const WorkingRecord* rec) {
  const DWORD* w = rec->word;
  if (w[VPB_MC_MODE] != 1 || w[VPB_MC_SEARCH_AREA] < 15 || w[VPB_HALF_PEL] != 1 ||
      w[VPB_MAX_FRAME_INTERVAL] != 2 || w[VPB_MAX_GROUP_INTERVAL] != 15 || w[VPB_TIME_CODE] != 1 ||
      w[VPB_INTRA_SETUP] != 0 || w[VPB_PRE_FILTER] == 0 || w[VPB_RATE_CONTROL] != 1)
    return false;
  const DWORD aspect = w[VPB_PEL_ASPECT], rate = w[VPB_PICTURE_RATE];
  if (out->biWidth == 352 && out->biHeight == 240 && aspect == 12 && rate == 4) return true;
  if (out->biWidth == 352 && out->biHeight == 288 && aspect == 8 && rate == 3) return true;
  return false;
}

DWORD QueryVideoParams(HANDLE /*handle*/, WorkingRecord* rec) {
  DWORD r = CheckVideoParams(rec);
  if (r == VENC_OK) r = CheckVideoFormats(rec->input, rec->output);
  if (r == VENC_OK) r = CheckVideoBitRate(rec);
  if (r != VENC_OK) return r;
  return rec->word[VPB_QUERY_ZERO] != 0 ? VENC_BAD_PARAM : VENC_OK;
}

DWORD ComputeMaxBitRate(WorkingRecord* rec) {
  DWORD* w = rec->word;
  const DWORD bitRate = w[VPB_BITRATE];
  const uint64_t twice = 2ull * bitRate;
  w[VPB_MAX_BITRATE] = twice < kMaxPeakRate ? static_cast<DWORD>(twice) : kMaxPeakRate;
  // The rates in effect belong to the sequence while one is running.
  if (!g.begun) {
    g.params.maxBitRate = w[VPB_MAX_BITRATE];
    g.params.twoPassMinRate = bitRate - bitRate / 2;
  }
  return VENC_OK;
}

bool IsAcceptableQuantMatrix(const WORD* m, DWORD intra) {
  for (int i = 0; i < 64; ++i)
    if (m[i] < 1 || m[i] > 255) return false;
  return !intra || m[0] == 8;
}

void ApplyMcMode(WorkingParams& p, DWORD mode) {
  if (mode >= kMcModeCount) return;
  const McModeFlags& f = kMcModes[mode];
  p.motionEstimation = f.motionEstimation;
  p.runningPredictor = f.runningPredictor;
  p.previousPredictor = f.previousPredictor;
  p.coarseGrid = f.coarseGrid;
}

}  // namespace venc
