#include "encoder/params.h"

#include <cstdlib>
#include <cstring>

#include "encoder/coding_stage.h"
#include "encoder/handle_lock.h"
#include "input/resize.h"

namespace venc {

namespace {

constexpr DWORD kPicturesPerSecond[9] = {0, 24, 24, 25, 30, 30, 50, 60, 60};
constexpr DWORD kFourccIyuv = MAKEFOURCC('I', 'Y', 'U', 'V');
constexpr DWORD kFourccMpeg = MAKEFOURCC('m', 'p', 'e', 'g');
constexpr DWORD kMaxPeakRate = 15000000;
constexpr DWORD kNominalRate = 4000000;



void BuildRgbYuv(WorkingParams& p) {
  static const int16_t kLuma[2][3] = {{28, 144, 74}, {25, 129, 66}};
  static const int16_t kCb[2][3] = {{130, -83, -43}, {112, -74, -38}};
  static const int16_t kCr[2][3] = {{-21, -108, 129}, {-18, -94, 113}};
  const int m = p.yuvMode ? 1 : 0;
  const int ratio = static_cast<int>(p.yConvRatio);
  RgbYuvCoefficients& c = p.rgbYuv;
  c.lumaB = static_cast<int16_t>(kLuma[m][0] * ratio / 100);
  c.lumaG = static_cast<int16_t>(kLuma[m][1] * ratio / 100);
  c.lumaR = static_cast<int16_t>(kLuma[m][2] * ratio / 100);
  c.lumaRounding = 128;
  c.lumaOffset = m ? 16 : 1;
  c.cbB = kCb[m][0];
  c.cbG = kCb[m][1];
  c.cbR = kCb[m][2];
  c.crB = kCr[m][0];
  c.crG = kCr[m][1];
  c.crR = kCr[m][2];
}

}  // namespace

DWORD PicturesPerSecond(DWORD code) { return code < 9 ? kPicturesPerSecond[code] : 0; }

DWORD DefaultBitRate(LONG width, LONG height) {
  const DWORD pixels = static_cast<DWORD>(width) * static_cast<DWORD>(height);
  const DWORD r = ((30 * pixels / 1000) * 512) / 1000;
  return ((r + 5) / 10) * 10 * 1000;
}

DWORD CheckVideoFormats(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* /*out*/) {
  if (!in) return VENC_BAD_PARAM;
  if (in->biPlanes != 1) return VENC_BAD_PARAM;
  if (in->biCompression != BI_RGB && in->biCompression != kFourccIyuv) return VENC_BAD_PARAM;
  switch (in->biBitCount) {
    case 8: case 12: case 16: case 24: case 32: break;
    default: return VENC_BAD_PARAM;
  }
  if (in->biWidth < 16 || in->biWidth > 720) return VENC_BAD_PARAM;
  if (in->biHeight < 16 || in->biHeight > 576) return VENC_BAD_PARAM;
  return VENC_OK;
}

DWORD FillDefaultVideoParams(HANDLE /*handle*/, WorkingRecord* rec) {
  if (!rec->input || !rec->output) return VENC_BAD_PARAM;
  BITMAPINFOHEADER* out = rec->output;
  const BITMAPINFOHEADER* in = rec->input;
  out->biSize = 40;
  out->biWidth = in->biWidth;
  out->biHeight = in->biHeight;
  out->biBitCount = 24;
  out->biCompression = kFourccMpeg;
  out->biClrImportant = 0;
  if (CheckVideoFormats(in, out) != VENC_OK) return VENC_BAD_PARAM;
  DWORD* w = rec->word;
  w[0] = 30;
  w[1] = DefaultBitRate(in->biWidth, in->biHeight);
  w[2] = 16;
  w[3] = 1;
  w[4] = 5;
  w[5] = 1;
  w[6] = ((static_cast<DWORD>(in->biWidth) & 0xFFFF) + 15) / 16;
  w[7] = 1;
  w[8] = 31;
  w[9] = 1;
  w[10] = 2;
  w[11] = 15;
  w[12] = 1;
  w[13] = 0;
  w[14] = 0;
  w[15] = 4;
  w[17] = w[1];
  w[18] = 0;
  w[19] = 0;
  w[20] = 0;
  w[21] &= 0xFF000000u;
  w[22] = 0;
  w[23] = 0;
  w[24] = kMaxPeakRate;
  w[25] = 0;
  w[26] = 100;
  w[27] = 0;
  w[28] = 1;
  w[29] = 0;
  g.params.twoPassMinRate = 2000000;
  return VENC_OK;
}

DWORD CheckVideoParams(const WorkingRecord* rec) {
  const DWORD* w = rec->word;
  auto s = [w](int i) { return static_cast<int32_t>(w[i]); };
  if (w[1] == 0) return VENC_BAD_PARAM;
  if (w[2] > 31) return VENC_BAD_PARAM;
  if (s(4) < 1 || s(4) > 8) return VENC_BAD_PARAM;
  if (s(5) < 1 || s(5) > 14) return VENC_BAD_PARAM;
  if (w[6] == 0) return VENC_BAD_PARAM;
  if (w[7] != 0 && w[8] > 127) return VENC_BAD_PARAM;
  if (w[10] > 8) return VENC_BAD_PARAM;
  if (w[11] == 0) return VENC_BAD_PARAM;
  if (w[15] > 6) return VENC_BAD_PARAM;
  if (w[18] != 0) return VENC_BAD_PARAM;
  if (s(22) < 0 || s(22) > 2) return VENC_BAD_PARAM;
  if (w[23] != 0 && w[23] != 3) return VENC_BAD_PARAM;
  if (w[23] != 0 && (w[1] > w[24] || w[24] > kMaxPeakRate)) return VENC_BAD_PARAM;
  if (s(25) < 0 || s(25) > 1) return VENC_BAD_PARAM;
  if (s(26) < 1 || s(26) > 199) return VENC_BAD_PARAM;
  if (w[27] > 1) return VENC_BAD_PARAM;
  if (s(28) < 0 || s(28) > 1) return VENC_BAD_PARAM;
  if (s(29) < 0 || s(29) > 1) return VENC_BAD_PARAM;
  // The picture-type list holds 100 entries: GOP length + B count <= 99.
  if (w[11] > 99 - w[10]) return VENC_BAD_PARAM;
  // With rate control on, rate computations divide by the bytes per
  // picture and the vbv_delay by bit rate / 400: both must be at least 1.
  if (w[3] != 0 && (w[1] < 400 || w[1] / (PicturesPerSecond(w[4]) * 8) == 0))
    return VENC_BAD_PARAM;
  // Rate control plans in bits per macroblock row: at least 1.
  if (w[3] != 0 && rec->output && rec->output->biHeight > 0) {
    const DWORD height = static_cast<DWORD>(rec->output->biHeight);
    const DWORD rows = w[29] ? (height + 15) / 16 : (height + 31) / 32 * 2;
    if (w[1] / PicturesPerSecond(w[4]) / rows == 0) return VENC_BAD_PARAM;
  }
  // The resizer's interpolation weights reach 22x per axis.
  if (rec->input && rec->output && !input::ResizeSupported(rec->input->biWidth, std::abs(rec->input->biHeight),
                                                            rec->output->biWidth, std::abs(rec->output->biHeight)))
    return VENC_BAD_PARAM;
  return CheckCoderParams(rec);
}

bool IsVideoCdSetting(const BITMAPINFOHEADER* out, const WorkingRecord* rec) {
  const DWORD* w = rec->word;
  if (w[7] != 1 || w[8] < 15 || w[9] != 1 || w[10] != 2 || w[11] != 15 || w[12] != 1 ||
      w[13] != 0 || w[15] == 0 || w[3] != 1)
    return false;
  if (out->biWidth == 352 && out->biHeight == 240 && w[5] == 12 && w[4] == 4) return true;
  if (out->biWidth == 352 && out->biHeight == 288 && w[5] == 8 && w[4] == 3) return true;
  return false;
}

DWORD CheckVideoBitRate(WorkingRecord* rec) {
  DWORD* w = rec->word;
  if (w[3] == 0 || w[13] == 1 || w[1] == 0) return VENC_OK;
  const DWORD pps = PicturesPerSecond(w[4]);
  const DWORD pixels =
      static_cast<DWORD>(rec->output->biWidth) * static_cast<DWORD>(rec->output->biHeight);
  const DWORD bytesPerPicture = pps ? w[1] / (pps * 8) : 0;
  if (bytesPerPicture == 0) return VENC_BAD_PARAM;  // refused by CheckVideoParams first
  const DWORD load = pixels * 100 / bytesPerPicture;
  DWORD limit, divisor;
  if (w[11] == 1) {
    limit = w[15] == 0 ? 1316 : 1536;
    divisor = w[15] == 0 ? 1097 : 1280;
  } else {
    limit = w[15] == 0 ? 1843 : 2048;
    divisor = w[15] == 0 ? 1536 : 1706;
  }
  const double q = static_cast<double>(pps) * static_cast<double>(pixels * 800u) /
                   static_cast<double>(divisor * 1000u);
  const DWORD t = static_cast<DWORD>(static_cast<int64_t>(q));
  w[17] = (t + 5) / 10 * 10000;
  if (IsVideoCdSetting(rec->output, rec)) w[17] = 1120000;
  return load >= limit ? VENC_LOW_BITRATE : VENC_OK;
}

DWORD QueryVideoParams(HANDLE /*handle*/, WorkingRecord* rec) {
  DWORD r = CheckVideoParams(rec);
  if (r == VENC_OK) r = CheckVideoFormats(rec->input, rec->output);
  if (r == VENC_OK) r = CheckVideoBitRate(rec);
  if (r != VENC_OK) return r;
  return rec->word[20] != 0 ? VENC_BAD_PARAM : VENC_OK;
}

DWORD ApplyVideoParams(HANDLE handle, WorkingRecord* rec) {
  if (CheckVideoParams(rec) != VENC_OK) return VENC_BAD_PARAM;
  if (CheckVideoFormats(rec->input, rec->output) != VENC_OK) return VENC_BAD_PARAM;
  HandleLock lock(handle);
  if (!lock.ok()) return VENC_NOT_OPEN;
  const DWORD result = CheckVideoBitRate(rec);
  const DWORD* w = rec->word;
  WorkingParams& p = g.params;

  p.inputFormat = *rec->input;
  p.outputFormat = *rec->output;
  p.resizeFlag = (rec->input->biWidth != rec->output->biWidth ||
                  rec->input->biHeight != rec->output->biHeight)
                     ? 1
                     : 0;
  p.frames = w[0];
  p.bitRate = w[3] ? w[1] : kNominalRate;
  p.rateControl = w[3];
  p.pictureRateCode = w[4];
  p.aspectCode = w[5];
  p.sliceMbs = w[6];
  p.searchRange = w[8];
  p.quantValue = w[2] == 1 ? 2 : w[2];
  p.dropFrame = w[4] == 4 ? 1 : 0;
  switch (w[7]) {
    case 0: p.motionEstimation = 0; p.runningPredictor = 0; p.previousPredictor = 0; p.coarseGrid = 0; break;
    case 1: p.motionEstimation = 1; p.runningPredictor = 0; p.previousPredictor = 1; p.coarseGrid = 1; break;
    case 2: p.motionEstimation = 1; p.runningPredictor = 1; p.previousPredictor = 1; p.coarseGrid = 0; break;
    case 3: p.motionEstimation = 1; p.runningPredictor = 1; p.previousPredictor = 1; p.coarseGrid = 1; break;
    default: break;
  }
  p.halfPel = w[9];
  p.bCount = w[10];
  p.gopLength = w[11];
  p.timeCode = w[12];
  p.intraSetup = w[13];
  p.integerTransform = w[14] != 0 ? 1 : 0;
  p.preFilter = w[15];

  const DWORD previousScan = p.alternateScan;
  p.progressive = w[29];
  p.fieldPrediction = w[29] == 1 ? 0 : w[22];
  if (w[29] == 1) {
    p.framePredFrameDct = 1;
    p.alternateScan = 0;
    p.frameMotionType = 2;
    p.dctType = 0;
    p.predictionCandidates = 1;
    p.dctTypeMode = 1;
  } else if (p.fieldPrediction != 0) {
    p.framePredFrameDct = 0;
    p.alternateScan = 1;
    p.predictionCandidates = 3;
    p.dctTypeMode = 3;
    p.fieldVectorSearch = 1;
  } else {
    p.framePredFrameDct = 0;
    p.alternateScan = 1;
    p.frameMotionType = 2;
    p.dctType = 0;
    p.predictionCandidates = 1;
    p.dctTypeMode = 3;
  }

  if (p.alternateScan != previousScan) FollowScanChange();

  p.bitRateMode = w[23];
  p.maxBitRate = w[24];
  p.sceneChange = w[25];
  p.yConvRatio = w[26];
  p.yuvMode = w[27];
  p.topFieldFirst = w[28];
  p.twoPassMinRate = w[1] - w[1] / 2;
  BuildRgbYuv(p);

  g.paramsApplied = 1;
  StoreQuantMatrix(handle, kFlatMatrix, 0);
  return result;
}

DWORD ReadVideoParams(HANDLE handle, WorkingRecord* rec) {
  HandleLock lock(handle);
  if (!lock.ok()) return VENC_NOT_OPEN;
  if (!g.paramsApplied) return VENC_NO_PARAMS;
  const WorkingParams& p = g.params;
  DWORD* w = rec->word;
  w[0] = p.frames;
  w[1] = p.bitRate;
  w[2] = p.quantValue;
  w[3] = p.rateControl;
  w[4] = p.pictureRateCode;
  w[5] = p.aspectCode;
  w[6] = p.macroblockColumnsCoded ? p.macroblockColumnsCoded : p.sliceMbs;
  if (!p.motionEstimation)
    w[7] = 0;
  else if (!p.runningPredictor)
    w[7] = 1;
  else
    w[7] = p.coarseGrid ? 3 : 2;
  w[8] = p.searchRange;
  w[9] = p.halfPel;
  w[10] = p.bCount;
  w[11] = p.gopLength;
  w[12] = p.timeCode;
  w[13] = p.intraSetup;
  w[14] = p.integerTransform;
  w[15] = p.preFilter;
  for (int i = 17; i <= 21; ++i) w[i] = 0;
  w[22] = p.fieldPrediction;
  w[23] = p.bitRateMode;
  w[24] = p.maxBitRate;
  w[25] = p.sceneChange;
  w[26] = p.yConvRatio;
  w[27] = p.yuvMode;
  w[28] = p.topFieldFirst;
  w[29] = p.progressive;
  return VENC_OK;
}

DWORD ComputeMaxBitRate(WorkingRecord* rec) {
  DWORD* w = rec->word;
  const uint64_t twice = 2ull * w[1];
  w[24] = twice < kMaxPeakRate ? static_cast<DWORD>(twice) : kMaxPeakRate;
  // The rates in effect belong to the sequence while one is running.
  if (!g.begun) {
    g.params.maxBitRate = w[24];
    g.params.twoPassMinRate = w[1] - w[1] / 2;
  }
  return VENC_OK;
}

bool IsAcceptableQuantMatrix(const WORD* m, DWORD intra) {
  for (int i = 0; i < 64; ++i)
    if (m[i] < 1 || m[i] > 255) return false;
  return !intra || m[0] == 8;
}

}  // namespace venc
