/*
 * Turns the caller's parameter words into the encoder settings in effect and back again. A working
 * record is filled with defaults, checked, then applied to g.params, and can later be read back
 * from there. The checks only judge the record, while the bit-rate step also writes a recommended
 * rate into it. An apply runs its checks before it stores anything, so a refused record leaves the
 * settings in effect as they were. One table of words drives both storing and reading, which keeps
 * the two directions in step.
 */
#include "encoder/params.h"

#include <cstdlib>
#include <cstring>

#include "encoder/coding_stage.h"
#include "encoder/handle_lock.h"
#include "encoder/param_block.h"
#include "input/resize.h"

namespace venc {

namespace {

constexpr DWORD kFourccIyuv = MAKEFOURCC('I', 'Y', 'U', 'V');
constexpr DWORD kFourccMpeg = MAKEFOURCC('m', 'p', 'e', 'g');
constexpr DWORD kNominalRate = 4000000;
// Only the luma weights follow the conversion ratio, a percentage; the chroma weights are taken as
// they stand. The division truncates: with yuvMode 0 and ratio 150, green is 144 * 150 / 100 =
// 216. It reads yuvMode and yConvRatio from p, so both must be stored before the call.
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

// Works in thousands of bits with truncating divisions, then rounds to the nearest 10000 bits. For
// 352x288: 101376 pixels give 3041, then 3041 * 512 / 1000 = 1556, which rounds to 1560000.
// Callers check the formats first, so the sizes are in range when the product is formed.
DWORD DefaultBitRate(LONG width, LONG height) {
  const DWORD pixels = static_cast<DWORD>(width) * static_cast<DWORD>(height);
  const DWORD r = ((30 * pixels / 1000) * 512) / 1000;
  return ((r + 5) / 10) * 10 * 1000;
}

// The rules depend on which parameter block the file is built for, so a size or colour format
// accepted in one build may be refused in the other.
DWORD CheckVideoFormats(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  return kParamBlock.checkFormats(in, out);
}

// Looks at the input only. The height limits are signed, so a negative height is refused here too.
DWORD CheckOfflineFormats(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* /*out*/) {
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

// The output header is derived from the input and written before the format check, so it is
// changed even when the call fails. The parameter words are written only once the check has
// passed.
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
  w[VPB_FRAMES] = 30;
  w[VPB_BITRATE] = DefaultBitRate(in->biWidth, in->biHeight);
  w[VPB_QUANT] = 16;
  w[VPB_RATE_CONTROL] = 1;
  w[VPB_PICTURE_RATE] = 5;
  w[VPB_PEL_ASPECT] = 1;
  // One slice spans a whole macroblock row, with the width rounded up: 360 pixels give 375 / 16 =
  // 23 macroblocks.
  w[VPB_SLICE_MBS] = ((static_cast<DWORD>(in->biWidth) & 0xFFFF) + 15) / 16;
  w[VPB_MC_MODE] = 1;
  w[VPB_MC_SEARCH_AREA] = 31;
  w[VPB_HALF_PEL] = 1;
  w[VPB_MAX_FRAME_INTERVAL] = 2;
  w[VPB_MAX_GROUP_INTERVAL] = 15;
  w[VPB_TIME_CODE] = 1;
  w[VPB_INTRA_SETUP] = 0;
  w[VPB_INT_TRANSFORM] = 0;
  w[VPB_PRE_FILTER] = 4;
  w[VPB_RECOMMENDED_RATE] = w[VPB_BITRATE];
  // Words 18 to 20 start at 0 (19 has no meaning); of word 21 only the
  // three low-order bytes are the parameter's.
  for (DWORD i = VPB_LOW_BITRATE; i <= VPB_QUERY_ZERO; ++i) w[i] = 0;
  w[VPB_LOW_BYTES] &= 0xFF000000u;
  w[VPB_FIELD_PREDICTION] = 0;
  w[VPB_BITRATE_MODE] = 0;
  w[VPB_MAX_BITRATE] = kMaxPeakRate;
  w[VPB_SCENE_CHANGE] = 0;
  w[VPB_Y_CONV_RATIO] = 100;
  w[VPB_YUV_MODE] = 0;
  w[VPB_TOP_FIELD_FIRST] = kParamBlock.word28Default;
  w[VPB_PROGRESSIVE] = 0;
  // Holds until an apply replaces it with half of the bit rate it is given.
  g.params.twoPassMinRate = 2000000;
  return VENC_OK;
}

// Changes nothing and reports every refusal with the same code, unless CheckCoderParams at the end
// answers otherwise. The order matters: the picture rate code is confined to 1 to 8 before
// PicturesPerSecond turns it into a divisor. The tests on frame size are skipped when the record
// lacks the formats they need.
DWORD CheckVideoParams(const WorkingRecord* rec) {
  const DWORD* w = rec->word;
  auto s = [w](int i) { return static_cast<int32_t>(w[i]); };
  const DWORD bitRate = w[VPB_BITRATE];
  const bool rateControl = w[VPB_RATE_CONTROL] != 0;
  const DWORD bCount = w[VPB_MAX_FRAME_INTERVAL];
  const DWORD gopLength = w[VPB_MAX_GROUP_INTERVAL];
  const DWORD bitRateMode = w[VPB_BITRATE_MODE];
  if (bitRate == 0) return VENC_BAD_PARAM;
  if (w[VPB_QUANT] > 31) return VENC_BAD_PARAM;
  if (s(VPB_PICTURE_RATE) < 1 || s(VPB_PICTURE_RATE) > 8) return VENC_BAD_PARAM;
  if (s(VPB_PEL_ASPECT) < 1 || s(VPB_PEL_ASPECT) > 14) return VENC_BAD_PARAM;
  if (w[VPB_SLICE_MBS] == 0) return VENC_BAD_PARAM;
  // The search area is judged only when a motion mode is chosen; with mode 0 any value passes.
  if (w[VPB_MC_MODE] != 0 && w[VPB_MC_SEARCH_AREA] > 127) return VENC_BAD_PARAM;
  // Has to precede the list-length test below: 99 - bCount is unsigned and would wrap round for a
  // count above 99. With 2 B pictures the longest GOP accepted is 97.
  if (bCount > 8) return VENC_BAD_PARAM;
  if (gopLength == 0) return VENC_BAD_PARAM;
  if (w[VPB_PRE_FILTER] > 6) return VENC_BAD_PARAM;
  if (w[VPB_LOW_BITRATE] != 0) return VENC_BAD_PARAM;
  if (s(VPB_FIELD_PREDICTION) < 0 || s(VPB_FIELD_PREDICTION) > 2) return VENC_BAD_PARAM;
  if (bitRateMode != 0 && bitRateMode != kBitRateModeTwoPass) return VENC_BAD_PARAM;
  // The peak rate matters only in two-pass mode, where the bit rate may not exceed it and it may
  // not exceed kMaxPeakRate.
  if (bitRateMode != 0 && (bitRate > w[VPB_MAX_BITRATE] || w[VPB_MAX_BITRATE] > kMaxPeakRate))
    return VENC_BAD_PARAM;
  if (s(VPB_SCENE_CHANGE) < 0 || s(VPB_SCENE_CHANGE) > 1) return VENC_BAD_PARAM;
  if (s(VPB_Y_CONV_RATIO) < 1 || s(VPB_Y_CONV_RATIO) > 199) return VENC_BAD_PARAM;
  if (w[VPB_YUV_MODE] > 1) return VENC_BAD_PARAM;
  if (s(VPB_TOP_FIELD_FIRST) < 0 || s(VPB_TOP_FIELD_FIRST) > 1) return VENC_BAD_PARAM;
  if (s(VPB_PROGRESSIVE) < 0 || s(VPB_PROGRESSIVE) > 1) return VENC_BAD_PARAM;
  // The picture-type list holds 100 entries: GOP length + B count <= 99.
  if (gopLength > 99 - bCount) return VENC_BAD_PARAM;
  // With rate control on, rate computations divide by the bytes per
  // picture and the vbv_delay by bit rate / 400: both must be at least 1.
  const DWORD pps = PicturesPerSecond(w[VPB_PICTURE_RATE]);
  // Neither test covers the other. At 60 pictures per second a rate of 479 passes the first but
  // gives 479 / 480 = 0 bytes per picture.
  if (rateControl && (bitRate < 400 || bitRate / (pps * 8) == 0)) return VENC_BAD_PARAM;
  // Rate control plans in bits per macroblock row: at least 1.
  if (rateControl && rec->output && rec->output->biHeight > 0) {
    const DWORD height = static_cast<DWORD>(rec->output->biHeight);
    // Without the progressive flag the rows are counted in pairs, so that each field gets whole
    // macroblocks: a height of 240 gives 15 rows when progressive and 271 / 32 * 2 = 16 otherwise.
    // The height is above 0 here, so rows is at least 1.
    const DWORD rows = w[VPB_PROGRESSIVE] ? (height + 15) / 16 : (height + 31) / 32 * 2;
    if (bitRate / pps / rows == 0) return VENC_BAD_PARAM;
  }
  // The resizer's interpolation weights reach 22x per axis.
  if (rec->input && rec->output && !input::ResizeSupported(rec->input->biWidth, std::abs(rec->input->biHeight),
                                                            rec->output->biWidth, std::abs(rec->output->biHeight)))
    return VENC_BAD_PARAM;
  return CheckCoderParams(rec);
}

// Judges whether the bit rate suits the output size and writes the recommended rate into the
// record. When it returns early the recommended rate keeps its old value, which is why the
// default-rate query fills that word beforehand. VENC_LOW_BITRATE is a warning: the apply still
// takes effect.
DWORD CheckVideoBitRate(WorkingRecord* rec) {
  DWORD* w = rec->word;
  const DWORD bitRate = w[VPB_BITRATE];
  if (w[VPB_RATE_CONTROL] == 0 || w[VPB_INTRA_SETUP] == 1 || bitRate == 0) return VENC_OK;
  const DWORD pps = PicturesPerSecond(w[VPB_PICTURE_RATE]);
  const DWORD pixels =
      static_cast<DWORD>(rec->output->biWidth) * static_cast<DWORD>(rec->output->biHeight);
  const DWORD bytesPerPicture = pps ? bitRate / (pps * 8) : 0;
  if (bytesPerPicture == 0) return VENC_BAD_PARAM;  // refused by CheckVideoParams first
  // Pixels per coded byte, times 100, so a higher load means fewer bits for each pixel. For
  // 352x288 at 30 pictures per second and 1560000 bits: 6500 bytes per picture and a load of 1559,
  // under the limit of 2048 but over the 1536 for intra-only with the filter.
  const DWORD load = pixels * 100 / bytesPerPicture;
  // The load a picture may carry, and the divisor of the recommended rate:
  // by intra-only or not, and with the pre-filter or without.
  const bool filtered = w[VPB_PRE_FILTER] != 0;
  DWORD limit, divisor;
  if (w[VPB_MAX_GROUP_INTERVAL] == 1) {
    limit = filtered ? 1536 : 1316;
    divisor = filtered ? 1280 : 1097;
  } else {
    limit = filtered ? 2048 : 1843;
    divisor = filtered ? 1706 : 1536;
  }
  // The load formula solved for the bit rate, in thousands of bits, with the divisor as the target
  // load. Each divisor is its limit over about 1.2, so the recommended rate lies about a fifth
  // above the rate at which the warning starts. With 352x288, 30 pictures per second and divisor
  // 1706, q is about 1426 and the result 1430000.
  const double q = static_cast<double>(pps) * static_cast<double>(pixels * 800u) /
                   static_cast<double>(divisor * 1000u);
  const DWORD t = static_cast<DWORD>(static_cast<int64_t>(q));
  w[VPB_RECOMMENDED_RATE] = (t + 5) / 10 * 10000;
  // Replaces the recommendation only; the return value still rests on the load computed above.
  if (IsVideoCdSetting(rec->output, rec)) w[VPB_RECOMMENDED_RATE] = 1120000;
  return load >= limit ? VENC_LOW_BITRATE : VENC_OK;
}

namespace {

// How an apply stores a parameter word in the parameters in effect and how
// GetParam reads it back: a word with a field is stored as given and read
// back as stored; the others have a rule each way.
struct ParamWord {
  DWORD word;
  // When this is null, both functions below must be set: the loops test only this member before
  // calling them.
  DWORD WorkingParams::*field;
  // Gets all the words, not just its own, because a rule may depend on another word, as the bit
  // rate does on the rate-control word.
  void (*store)(WorkingParams& p, const DWORD* w);
  DWORD (*read)(const WorkingParams& p);
};

// A word without an entry here is not stored by an apply: the resize flag is worked out from the
// two sizes, and words 17 to 21 read back as 0.
const ParamWord kParamWords[] = {
    {VPB_FRAMES, &WorkingParams::frames, nullptr, nullptr},
    // With rate control off the nominal rate is in effect.
    {VPB_BITRATE, nullptr,
     [](WorkingParams& p, const DWORD* w) {
       // The caller's rate is not kept in that case, so reading the parameters back gives 4000000.
       p.bitRate = w[VPB_RATE_CONTROL] ? w[VPB_BITRATE] : kNominalRate;
     },
     [](const WorkingParams& p) { return p.bitRate; }},
    // A quantiser value of 1 is reported as 2.
    {VPB_QUANT, nullptr,
     [](WorkingParams& p, const DWORD* w) { p.quantValue = w[VPB_QUANT] == 1 ? 2 : w[VPB_QUANT]; },
     [](const WorkingParams& p) { return p.quantValue; }},
    {VPB_RATE_CONTROL, &WorkingParams::rateControl, nullptr, nullptr},
    {VPB_PICTURE_RATE, &WorkingParams::pictureRateCode, nullptr, nullptr},
    {VPB_PEL_ASPECT, &WorkingParams::aspectCode, nullptr, nullptr},
    // Once a picture is coded: the macroblocks its slices took.
    {VPB_SLICE_MBS, nullptr, [](WorkingParams& p, const DWORD* w) { p.sliceMbs = w[VPB_SLICE_MBS]; },
     [](const WorkingParams& p) { return p.macroblockColumnsCoded ? p.macroblockColumnsCoded : p.sliceMbs; }},
    // The flags of the mode (another value leaves them); read back as the
    // mode whose flags are in effect.
    {VPB_MC_MODE, nullptr,
     [](WorkingParams& p, const DWORD* w) { ApplyMcMode(p, w[VPB_MC_MODE]); },
     [](const WorkingParams& p) {
       for (DWORD mode = 0; mode < kMcModeCount; ++mode) {
         const McModeFlags& f = kMcModes[mode];
         // All four flags must agree, and the lowest mode number that matches is the one reported.
         if (p.motionEstimation == f.motionEstimation && p.runningPredictor == f.runningPredictor &&
             p.previousPredictor == f.previousPredictor && p.coarseGrid == f.coarseGrid)
           return mode;
       }
       return DWORD{0};
     }},
    {VPB_MC_SEARCH_AREA, &WorkingParams::searchRange, nullptr, nullptr},
    {VPB_HALF_PEL, &WorkingParams::halfPel, nullptr, nullptr},
    {VPB_MAX_FRAME_INTERVAL, &WorkingParams::bCount, nullptr, nullptr},
    {VPB_MAX_GROUP_INTERVAL, &WorkingParams::gopLength, nullptr, nullptr},
    {VPB_TIME_CODE, &WorkingParams::timeCode, nullptr, nullptr},
    {VPB_INTRA_SETUP, &WorkingParams::intraSetup, nullptr, nullptr},
    // Any value but 0 chooses the integer transform pair.
    {VPB_INT_TRANSFORM, nullptr,
     [](WorkingParams& p, const DWORD* w) { p.integerTransform = w[VPB_INT_TRANSFORM] != 0 ? 1 : 0; },
     [](const WorkingParams& p) { return p.integerTransform; }},
    {VPB_PRE_FILTER, &WorkingParams::preFilter, nullptr, nullptr},
    // A progressive sequence has no field prediction.
    {VPB_FIELD_PREDICTION, nullptr,
     [](WorkingParams& p, const DWORD* w) {
       p.fieldPrediction = w[VPB_PROGRESSIVE] == 1 ? 0 : w[VPB_FIELD_PREDICTION];
     },
     [](const WorkingParams& p) { return p.fieldPrediction; }},
    {VPB_BITRATE_MODE, &WorkingParams::bitRateMode, nullptr, nullptr},
    {VPB_MAX_BITRATE, &WorkingParams::maxBitRate, nullptr, nullptr},
    {VPB_SCENE_CHANGE, &WorkingParams::sceneChange, nullptr, nullptr},
    {VPB_Y_CONV_RATIO, &WorkingParams::yConvRatio, nullptr, nullptr},
    {VPB_YUV_MODE, &WorkingParams::yuvMode, nullptr, nullptr},
    {VPB_TOP_FIELD_FIRST, &WorkingParams::topFieldFirst, nullptr, nullptr},
    {VPB_PROGRESSIVE, &WorkingParams::progressive, nullptr, nullptr},
};

// The coding settings that follow from the progressive and field-prediction
// words.
void SetPredictionFamily(WorkingParams& p) {
  if (p.progressive == 1) {
    // In MPEG-2 terms, frame prediction and frame DCT throughout. The stream then carries no
    // motion type or DCT type per macroblock, and a decoder assumes the values set here: 2
    // (frame-based) and 0 (frame DCT).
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
    // Interlaced coding without field prediction: motion stays frame-based with one candidate,
    // while the alternate scan and DCT type mode match those of the field family.
    p.framePredFrameDct = 0;
    p.alternateScan = 1;
    p.frameMotionType = 2;
    p.dctType = 0;
    p.predictionCandidates = 1;
    p.dctTypeMode = 3;
  }
}

}  // namespace

// The checks come before the lock and before the first store. On success the result may still be
// VENC_LOW_BITRATE, which callers must treat as accepted.
DWORD ApplyVideoParams(HANDLE handle, WorkingRecord* rec) {
  if (CheckVideoParams(rec) != VENC_OK) return VENC_BAD_PARAM;
  if (CheckVideoFormats(rec->input, rec->output) != VENC_OK) return VENC_BAD_PARAM;
  if (kParamBlock.chooseInput(rec->input, rec->output, rec->word[VPB_PRE_FILTER]) != VENC_OK)
    return VENC_BAD_PARAM;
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
  for (const ParamWord& word : kParamWords) {
    if (word.field) p.*word.field = w[word.word];
    else word.store(p, w);
  }
  p.dropFrame = w[VPB_PICTURE_RATE] == 4 ? 1 : 0;  // 29.97 Hz

  // Taken before SetPredictionFamily overwrites it. FollowScanChange must run after that call,
  // since it rebuilds the intra side for the scan now in effect from its zigzag copy, which does
  // not depend on the scan.
  const DWORD previousScan = p.alternateScan;
  SetPredictionFamily(p);
  if (p.alternateScan != previousScan) FollowScanChange();

  // Half the rate, rounded up: 1001 gives 1001 - 500 = 501. It uses the rate as given, even when
  // rate control is off and the nominal rate is in effect.
  p.twoPassMinRate = w[VPB_BITRATE] - w[VPB_BITRATE] / 2;
  BuildRgbYuv(p);

  g.paramsApplied = 1;
  // Each apply puts the flat matrix on the non-intra side, replacing one stored earlier, and this
  // also brings that side into the new scan order. StoreQuantMatrix takes its own HandleLock while
  // this one is held, so the lock has to allow nesting on one thread.
  StoreQuantMatrix(handle, kFlatMatrix, 0);
  return result;
}

// Gives the values in effect, which can differ from those the caller set: a quantiser of 1 comes
// back as 2, and field prediction as 0 for a progressive sequence. The resize flag and the formats
// in the record are left alone, for the caller to fill in.
DWORD ReadVideoParams(HANDLE handle, WorkingRecord* rec) {
  HandleLock lock(handle);
  if (!lock.ok()) return VENC_NOT_OPEN;
  if (!g.paramsApplied) return VENC_NO_PARAMS;
  const WorkingParams& p = g.params;
  DWORD* w = rec->word;
  for (const ParamWord& word : kParamWords) w[word.word] = word.field ? p.*word.field : word.read(p);
  // Words 17 to 21 are nothing an apply keeps.
  for (DWORD i = VPB_RECOMMENDED_RATE; i <= VPB_LOW_BYTES; ++i) w[i] = 0;
  return VENC_OK;
}

}  // namespace venc
