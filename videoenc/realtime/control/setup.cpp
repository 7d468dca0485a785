// Applying a real-time parameter block (kernel and converter choice),
// Begin and End with the run's matrices, quantiser tables, buffers and
// worker, and the matrices a caller sets.
#include <cstring>

#include "bitstream/headerparse.h"
#include "bitstream/vlc_tables.h"
#include "encoder/coding_stage.h"
#include "encoder/handle_lock.h"
#include "encoder/params.h"
#include "encoder/worker.h"
#include "realtime/control/packed_input.h"
#include "realtime/control/rt_control.h"
#include "realtime/kernels/layout.h"
#include "realtime/control/frame_adapter.h"
#include "transform/scan.h"

namespace rtvenc {

using venc::g;
using venc::WorkingParams;
using venc::WorkingRecord;

namespace {

constexpr DWORD kAspectCodeInUse = 2;  // every picture width
constexpr DWORD kFrameMotionFrameBased = 2;
constexpr DWORD kAnchorDistance = 3;
// Picture sizes whose pictures start with the lower complexity estimate.
constexpr DWORD kLowComplexitySizes[] = {138240, 153600, 165888, 184320, 230400, 276480};
constexpr uint32_t kComplexityLow = 100000, kComplexityHigh = 200000;
constexpr int32_t kBufferMargin = 49152;
constexpr int32_t kRowCapMargin = 32768;
constexpr int32_t kRowCapPercent = 70;
// The coded picture's limits (the converters and the rate model's arrays
// hold no more).
constexpr LONG kMaxCodedWidth = 720, kMaxCodedHeight = 576;

// The matrices held in the scan order follow a change of scan.
void FollowScan() {
  // The zigzag copy does not depend on the scan in effect, so the raster matrix can be rebuilt
  // from it after the scan has changed. SetCurrentMatrix then writes both copies anew. The load
  // flags stay as they are, since the values do not change.
  for (DWORD intra = 0; intra < 2; ++intra) {
    const WORD* zigzag = intra ? g.quant.intraZigzag : g.quant.nonIntraZigzag;
    WORD raster[64];
    for (int i = 0; i < 64; ++i) raster[venc::kZigzagScan[i]] = zigzag[i];
    SetCurrentMatrix(raster, intra);
  }
}

// Clamps to the 16-bit range of the table words. The flag is set on a clamp and never cleared
// here, so one flag gathers the outcome of a whole table.
template <typename T>
int16_t Saturate(T v, bool& saturated) {
  if (v > 32767 || v < -32768) {
    saturated = true;
    return v > 0 ? 32767 : -32768;
  }
  return static_cast<int16_t>(v);
}

// Row s serves one quantiser code, its 64 entries in the order of the scan in effect, so a later
// change of scan makes the tables stale. Row 0 is left untouched. No matrix entry may be zero,
// because d is a divisor. With q = 8 and w = 16, d is 128: the reciprocal is 65600 / 128 = 512,
// the intra rounding 9 * 16 = 144, the non-intra rounding 3 * 16 = 48.
int BuildQuantTables(QuantiserTableRow table[32], const WORD* matrix, bool intra) {
  const uint8_t* scan = venc::ScanInEffect();
  bool saturated = false;
  for (int s = 1; s < 32; ++s) {
    const int32_t q = venc::kNonLinearQuantiserScale[s];
    for (int i = 0; i < 64; ++i) {
      const int32_t w = matrix[scan[i]];
      const int32_t d = q * w;
      // This is 65536 / d rounded to nearest. It fits from d = 3 on (21845); d = 1 or 2 gives
      // 65536 or 32768, which is clamped to 32767 and reported.
      table[s].reciprocal[i] = Saturate((d / 2 + 65536) / d, saturated);
      table[s].rounding[i] = Saturate(intra ? (q + 1) * w : (q & 1 ? w : 3 * w), saturated);
      table[s].product[i] = Saturate(d, saturated);
    }
  }
  return saturated ? -1 : 0;
}

bool Equal(const WORD* a, const uint16_t* b) { return std::memcmp(a, b, 64 * sizeof(WORD)) == 0; }

// A matrix is sent when it differs from the decoder's default for its side.
DWORD LoadFlagFor(const WORD* matrix, DWORD intra) {
  return Equal(matrix, intra ? venc::kDefaultIntraMatrix : venc::kFlatMatrix) ? 0 : 1;
}

// Takes the geometry from the output format, since that is the picture coded. Rows are rounded up
// to an even count: 240 lines give 2 * (271 / 32) = 16 rows and 256 coded lines, 480 lines give 30
// rows and 576 give 36. It must run before SetRateStartValues, which reads mbRows and vbvSize.
void InitEncoderState(const BITMAPINFOHEADER* out) {
  venc::Geometry& geo = g.geometry;
  const DWORD width = static_cast<DWORD>(out->biWidth);
  const DWORD height = static_cast<DWORD>(out->biHeight);
  geo.mbColumns = (width + 15) / 16;
  geo.mbRows = 2 * ((height + 31) / 32);
  geo.macroblocks = geo.mbColumns * geo.mbRows;
  geo.lumaWidth = 16 * geo.mbColumns;
  geo.lumaHeight = 16 * geo.mbRows;
  geo.lumaHeight32 = venc::RoundUp(geo.lumaHeight, 32);
  WorkingParams& p = g.params;
  if (p.intraSetup) g.quant.loadIntra = g.quant.loadNonIntra = 0;
  p.quantState = 1;
  g_rt.macroblockQuantiserCode = 1;
  g.vbvSize = kVbvIntraSetupBits;
  if (p.intraSetup) {
    p.quantState = p.quantValue = g_rt.macroblockQuantiserCode = kIntraSetupQuantiser;
  } else {
    g.vbvSize = kVbvFullBits;
    p.quantState = g_rt.macroblockQuantiserCode = p.quantValue;
  }
  const DWORD perSecond = venc::PicturesPerSecond(p.pictureRateCode);
  // Keeps what the division for bitsPerPicture drops: 4000000 at 30 pictures a second gives 133333
  // bits each with 10 left over.
  g_rt.rate.bitRateRemainder = perSecond ? p.bitRate % perSecond : 0;
  g_rt.rate.pictureCountdown = perSecond;
}

// At 6000000 bit/s, 30 pictures a second, 30 rows and the full VBV this gives 200000 bits a
// picture, 6666 a row, a lower bound of 33333 + 49152 = 82485, an initial fullness of 166666 +
// 49152 = 215818, an upper bound of 1743257, a reserve of 220200 and a reaction of 458752.
void SetRateStartValues() {
  RateStart& r = g_rt.rate;
  const venc::Geometry& geo = g.geometry;
  const int32_t perSecond = static_cast<int32_t>(venc::PicturesPerSecond(g.params.pictureRateCode));
  const int32_t rows = static_cast<int32_t>(geo.mbRows);
  const int32_t vbv = static_cast<int32_t>(g.vbvSize);
  r.bitsPerPicture = static_cast<int32_t>(g.params.bitRate / static_cast<DWORD>(perSecond));
  r.nominalRowBits = r.bitsPerPicture / rows;
  r.bufferLowerBound = r.bitsPerPicture * 5 / 30 + kBufferMargin;
  r.initialFullness = r.bitsPerPicture * 25 / 30 + kBufferMargin;
  // Added rather than assigned, so PrepareEncodeSession has to clear the rate block first;
  // otherwise a run would start from the previous run's base.
  r.virtualBufferBase += r.initialFullness;
  r.bufferUpperBound = vbv * 95 / 100;
  r.reserveThreshold = vbv * 12 / 100;
  r.initialReaction = vbv / 4;
  r.rowCapPercent = kRowCapPercent;
  // With the same figures, 70 percent of 1743257 - 215818 - 32768 = 1494671 is 1046269, and a
  // thirtieth of that makes the cap 34875 bits for a row.
  const int32_t span = (r.bufferUpperBound - r.initialFullness - kRowCapMargin) * kRowCapPercent;
  r.initialRowCap = static_cast<int32_t>(static_cast<uint32_t>(span) / 100u / static_cast<uint32_t>(rows));
  const DWORD pixels = static_cast<DWORD>(g.params.outputFormat.biWidth * g.params.outputFormat.biHeight);
  r.pictureComplexityI = kComplexityHigh;
  // Sizes are matched by pixel count, not by shape: 320x480 is 153600 and starts at 100000 (P
  // 50000, B 33333), while 720x480 is 345600, not in the list, and starts at 200000.
  for (DWORD size : kLowComplexitySizes)
    if (size == pixels) r.pictureComplexityI = kComplexityLow;
  r.pictureComplexityP = r.pictureComplexityI / 2;
  r.pictureComplexityB = r.pictureComplexityI / 3;
  r.firstPicture = 1;
  // The 1620 entries are 45 columns by 36 rows, the macroblocks of 720x576, the largest picture
  // PrepareEncodeSession lets through.
  std::memset(r.macroblockComplexity, 0, sizeof r.macroblockComplexity);
  r.averageComplexity = 1;
  g_rt.qScaleType = 1;
}

// The conversion buffers of a run, all zero-filled: the shared four (the
// first of them the row of dequantised coefficients, the fourth the
// picture's coefficient blocks) and the line buffer.
bool AllocConversionBuffers(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  if (!venc::AllocConversionBuffers(in, out)) return false;
  for (venc::WorkBuffer* b : {&g.rgbWork, &g.resizeWork, &g.filterBlock, &g.pictureBlocks})
    std::memset(b->block, 0, b->size);
  // The product binds before the OR. It is a multiple of 768, so bit 3 is clear and the OR adds 8
  // bytes: a width of 720 gives 34560 + 8 = 34568.
  const SIZE_T line = SIZE_T{venc::RoundUp(static_cast<DWORD>(out->biWidth), 16)} * 48 | 8;
  return venc::AllocLocked(g_rt.lineBuffer, line, true);
}

void FreeConversionBuffers() {
  venc::FreeConversionBuffers();
  venc::FreeLocked(g_rt.lineBuffer);
}

// Serves both the end of a run and a failed start, so it can be reached with only some of the
// buffers allocated.
void FreeSessionBuffers() {
  venc::FreeFrameStore();
  FreeConversionBuffers();
  venc::FreePlaneSet(g.currentInput);
  venc::FreePlaneSet(g.referenceA);
  venc::FreePlaneSet(g.referenceB);
  venc::FreeMotionArrays();
  g.forward = g.backward = g.reconstruction = g.current = nullptr;
}

// The runs share the VLC tables: the first loads them and the last to leave frees them. The test
// against zero keeps a release without a matching start from taking the count below zero.
void DropVlcUse() {
  if (g.vlcUsers > 0 && --g.vlcUsers == 0) venc::FreeVlcTables(venc::g_vlcTables);
}

// Replaces whatever matrices were current, including ones a caller stored before the run, so that
// the header, the tables and the kernels picked by the same option agree. The scan must be settled
// by now, since it orders the tables.
void InstallBuiltInSet() {
  const bool alt = g_rt.kernelOption != 0;
  const WORD* intra = alt ? kIntraMatrixB : kIntraMatrixA;
  const WORD* nonIntra = alt ? kNonIntraMatrixB : kNonIntraMatrixA;
  SetCurrentMatrix(intra, 1);
  SetCurrentMatrix(nonIntra, 0);
  BuildIntraQuantTables(g_rt.intraTable, intra);
  BuildNonIntraQuantTables(g_rt.nonIntraTable, nonIntra);
  // The sequence header carries the matrices the tables are built from.
  g.quant.loadIntra = LoadFlagFor(intra, 1);
  g.quant.loadNonIntra = LoadFlagFor(nonIntra, 0);
}

bool AllocPictureSet(venc::PlaneSet& set) {
  venc::SetPlaneGeometry(set, g.geometry.mbColumns, g.geometry.mbRows);
  return venc::AllocPlaneSet(set);
}

}  // namespace

// clang-format off
const WORD kIntraMatrixA[64] = {
    8, 16, 19, 22, 26, 36, 42, 50,  16, 16, 22, 24, 27, 36, 42, 52,
    19, 22, 26, 27, 32, 44, 50, 52, 22, 22, 26, 27, 32, 44, 50, 56,
    22, 26, 27, 29, 44, 48, 52, 56, 26, 27, 29, 29, 46, 48, 48, 58,
    26, 27, 29, 30, 46, 48, 56, 69, 27, 29, 29, 30, 46, 56, 69, 83};
const WORD kNonIntraMatrixA[64] = {
    8, 12, 14, 20, 22, 28, 30, 26,  10, 12, 14, 20, 22, 28, 30, 32,
    10, 14, 20, 22, 28, 30, 32, 34, 12, 16, 20, 22, 28, 30, 34, 40,
    16, 18, 24, 26, 32, 34, 40, 48, 16, 18, 24, 26, 32, 34, 48, 58,
    16, 18, 24, 26, 32, 34, 56, 69, 18, 18, 24, 26, 32, 56, 69, 83};
const WORD kIntraMatrixB[64] = {
    8, 16, 19, 22, 26, 40, 44, 50,  16, 16, 22, 24, 26, 40, 44, 52,
    19, 22, 26, 28, 36, 46, 50, 52, 22, 22, 26, 28, 36, 46, 50, 56,
    22, 26, 27, 30, 46, 50, 52, 56, 26, 27, 29, 30, 48, 50, 48, 58,
    26, 27, 29, 32, 48, 48, 56, 69, 27, 29, 29, 32, 48, 56, 69, 83};
const WORD kNonIntraMatrixB[64] = {
    8, 12, 14, 24, 27, 42, 48, 52,  10, 12, 14, 24, 27, 42, 48, 58,
    10, 14, 24, 27, 42, 48, 58, 58, 12, 16, 24, 27, 42, 48, 58, 62,
    16, 20, 32, 36, 52, 58, 62, 66, 16, 20, 32, 36, 52, 58, 48, 69,
    16, 20, 32, 36, 52, 58, 66, 72, 18, 20, 32, 36, 52, 66, 72, 83};
// clang-format on

int BuildIntraQuantTables(QuantiserTableRow table[32], const WORD* matrix) {
  return BuildQuantTables(table, matrix, true);
}

int BuildNonIntraQuantTables(QuantiserTableRow table[32], const WORD* matrix) {
  return BuildQuantTables(table, matrix, false);
}

// Keeps the raster matrix in two orders: the scan in effect, and zigzag, from which FollowScan can
// recover it. The load flag is left to the callers, InstallBuiltInSet and StoreQuantMatrix.
void SetCurrentMatrix(const WORD* matrix, DWORD intra) {
  venc::QuantState& q = g.quant;
  const uint8_t* scan = venc::ScanInEffect();
  WORD* inScan = intra ? q.intraScan : q.nonIntraScan;
  WORD* inZigzag = intra ? q.intraZigzag : q.nonIntraZigzag;
  for (int i = 0; i < 64; ++i) {
    inScan[i] = matrix[scan[i]];
    inZigzag[i] = matrix[venc::kZigzagScan[i]];
  }
}

// The checks run before the lock is taken and before anything is stored, so a block they refuse
// leaves the parameters in effect as they were.
DWORD ApplyVideoParams(HANDLE handle, WorkingRecord* rec) {
  DWORD r = venc::CheckVideoParams(rec);
  if (r == VENC_OK) r = venc::CheckVideoFormats(rec->input, rec->output);
  if (r != VENC_OK) return r;
  venc::HandleLock lock(handle);
  if (!lock.ok()) return VENC_NOT_OPEN;
  // An answer from the bit-rate check does not stop the apply: the block is stored all the same
  // and the code is returned at the end.
  const DWORD result = venc::CheckVideoBitRate(rec);
  const DWORD* w = rec->word;
  const BITMAPINFOHEADER& in = *rec->input;
  const BITMAPINFOHEADER& out = *rec->output;
  WorkingParams& p = g.params;
  p.inputFormat = in;
  p.outputFormat = out;
  p.preFilter = w[VPB_PRE_FILTER];

  g_rt.resizeMode = ResizeModeFor(in, out, p.preFilter);
  p.resizeFlag = g_rt.resizeMode == kResizeNone ? 0 : 1;

  p.frames = w[VPB_FRAMES];
  p.rateControl = w[VPB_RATE_CONTROL];
  p.bitRate = p.rateControl ? w[VPB_BITRATE] : kRateOffNominal;
  p.pictureRateCode = w[VPB_PICTURE_RATE];
  p.aspectCode = w[VPB_PEL_ASPECT];
  p.sliceMbs = w[VPB_SLICE_MBS];
  p.searchRange = w[VPB_MC_SEARCH_AREA];
  p.quantValue = w[VPB_QUANT] == 1 ? 2 : w[VPB_QUANT];
  p.dropFrame = w[VPB_PICTURE_RATE] == 4 ? 1 : 0;
  g_rt.mcMode = w[VPB_MC_MODE];
  venc::ApplyMcMode(p, w[VPB_MC_MODE]);
  p.halfPel = w[VPB_HALF_PEL];
  g_rt.fullPelForward = g_rt.fullPelBackward = p.halfPel == 0 ? 1 : 0;
  p.bCount = w[VPB_MAX_FRAME_INTERVAL];
  p.gopLength = w[VPB_MAX_GROUP_INTERVAL];
  p.timeCode = w[VPB_TIME_CODE];
  p.intraSetup = w[VPB_INTRA_SETUP];
  g_rt.kernelOption = w[RTVPB_KERNEL_OPTION];

  // Transform and quantiser slots by the kernel option.
  const bool alt = g_rt.kernelOption != 0;
  const QuantiserKernels& quant = ActiveQuantiserKernels();
  RtSlots& s = g_rt.slots;
  s.fdctResidualMb = FdctResidualMb;
  s.fdctIntraRow640 = alt ? FdctIntraRowAlt640 : FdctIntraRow640;
  s.fdctResidualMbWide = alt ? FdctResidualMbAlt : FdctResidualMb;
  s.quantiseIntraMb = alt ? quant.quantiseCodeIntraMbAlt : quant.quantiseCodeIntraMb;
  s.quantiseInterMb = alt ? quant.quantiseInterMbAlt : quant.quantiseInterMb;
  s.quantiseIntraMbNoRecon = alt ? quant.quantiseCodeIntraMbNoReconAlt : quant.quantiseCodeIntraMbNoRecon;

  p.aspectCode = kAspectCodeInUse;

  if (ChoosePackedInput(&in, &out, p.preFilter) != VENC_OK) return VENC_BAD_PARAM;

  p.fieldPrediction = w[VPB_FIELD_PREDICTION];
  // Heights alone decide: 720x480 coded at 480 lines takes EncodePictureRtIntra, while 320x240
  // doubled to 480 lines takes EncodePictureRt because the heights differ.
  const bool fullHeightIntra = (in.biHeight == 480 || in.biHeight == 576) && in.biHeight == out.biHeight;
  s.encodePicture = fullHeightIntra ? EncodePictureRtIntra : EncodePictureRt;

  p.framePredFrameDct = 0;
  p.frameMotionType = kFrameMotionFrameBased;
  p.dctType = 0;
  if (p.alternateScan != 1) {
    // Set before FollowScan, which reorders the matrices by the scan then in effect.
    p.alternateScan = 1;
    FollowScan();
  }

  p.bitRateMode = w[VPB_BITRATE_MODE];
  p.maxBitRate = w[VPB_MAX_BITRATE];
  p.sceneChange = w[VPB_SCENE_CHANGE];
  p.yConvRatio = w[VPB_Y_CONV_RATIO];
  p.yuvMode = w[VPB_YUV_MODE];
  // Half the rate, rounded up: 7000001 gives 3500001. It is taken from the caller's word, not from
  // p.bitRate, which may hold the nominal rate.
  p.twoPassMinRate = w[VPB_BITRATE] - w[VPB_BITRATE] / 2;

  g.paramsApplied = 1;
  return result;
}

// Reports what is in effect rather than what was asked: aspect code 2 for any request, quantiser 2
// for a request of 1.
DWORD ReadVideoParams(HANDLE handle, WorkingRecord* rec) {
  venc::HandleLock lock(handle);
  if (!lock.ok()) return VENC_NOT_OPEN;
  if (!g.paramsApplied) return VENC_NO_PARAMS;
  const WorkingParams& p = g.params;
  DWORD* w = rec->word;
  w[VPB_FRAMES] = p.frames;
  w[VPB_BITRATE] = p.bitRate;
  w[VPB_QUANT] = p.quantValue;
  w[VPB_RATE_CONTROL] = p.rateControl;
  w[VPB_PICTURE_RATE] = p.pictureRateCode;
  w[VPB_PEL_ASPECT] = p.aspectCode;
  w[VPB_SLICE_MBS] = p.macroblockColumnsCoded ? p.macroblockColumnsCoded : p.sliceMbs;
  w[VPB_MC_MODE] = g_rt.mcMode;
  w[VPB_MC_SEARCH_AREA] = p.searchRange;
  w[VPB_HALF_PEL] = p.halfPel;
  w[VPB_MAX_FRAME_INTERVAL] = p.bCount;
  w[VPB_MAX_GROUP_INTERVAL] = p.gopLength;
  w[VPB_TIME_CODE] = p.timeCode;
  w[VPB_INTRA_SETUP] = p.intraSetup;
  w[VPB_INT_TRANSFORM] = 0;
  w[VPB_PRE_FILTER] = p.preFilter;
  // Both ends are included, so this range of words must stay contiguous and hold none of those
  // written above.
  for (DWORD i = VPB_RECOMMENDED_RATE; i <= VPB_LOW_BYTES; ++i) w[i] = 0;
  w[VPB_FIELD_PREDICTION] = p.fieldPrediction;
  w[VPB_BITRATE_MODE] = p.bitRateMode;
  w[VPB_MAX_BITRATE] = p.maxBitRate;
  w[VPB_SCENE_CHANGE] = p.sceneChange;
  w[VPB_Y_CONV_RATIO] = p.yConvRatio;
  w[VPB_YUV_MODE] = p.yuvMode;
  w[RTVPB_KERNEL_OPTION] = g_rt.kernelOption;
  return VENC_OK;
}

// Each exit after the VLC count is raised gives the use back through DropVlcUse, and those after
// the allocations also call FreeSessionBuffers. An added exit has to do the same.
DWORD PrepareEncodeSession(HANDLE handle, BITMAPINFOHEADER* const* formats) {
  const BITMAPINFOHEADER* in = formats[0];
  const BITMAPINFOHEADER* out = formats[1];
  g_packedInput.geometry = GeometryFor(static_cast<uint32_t>(in->biWidth), static_cast<uint32_t>(in->biHeight),
                                     static_cast<uint32_t>(out->biWidth), static_cast<uint32_t>(out->biHeight));
  g_rt.rate = RateStart{};
  // This return comes before the count is raised, so it must not call DropVlcUse.
  if (g.vlcUsers == 0 && venc::LoadVlcTables(venc::g_vlcTables, venc::VencResourceModule()) != 0)
    return VENC_NO_MEMORY;
  g.vlcUsers += 1;

  DWORD result = venc::CheckVideoFormats(in, out);
  // The picture coded is the output: line doubling must not make it taller
  // than the encoder's buffers and rate model hold.
  if (out->biWidth < 16 || out->biWidth > kMaxCodedWidth || out->biHeight < 16 ||
      out->biHeight > kMaxCodedHeight)
    result = VENC_BAD_PARAM;
  if (result != VENC_OK) {
    DropVlcUse();
    return result;
  }
  venc::HandleLock lock(handle);
  if (!lock.ok()) {
    DropVlcUse();
    return VENC_NOT_OPEN;
  }
  if (!g.paramsApplied) {
    DropVlcUse();
    return VENC_NO_PARAMS;
  }
  InitEncoderState(out);
  SetRateStartValues();

  bool ok = venc::AllocFrameStore() && AllocConversionBuffers(in, out) && AllocPictureSet(g.currentInput);
  if (ok) {
    InstallBuiltInSet();
    ok = AllocPictureSet(g.referenceA);
    if (ok && !g.params.intraSetup) {
      venc::FreePlaneSet(g.currentInput);  // aimed at the caller's pictures per picture
      ok = AllocPictureSet(g.referenceB) && venc::AllocMotionArrays();
      g.forward = &g.referenceA;
      g.backward = &g.referenceB;
      g.reconstruction = &g.referenceB;
    } else if (ok) {
      // The intra set-up allocates no second reference and no motion arrays, so the three roles
      // share reference A.
      g.forward = g.backward = g.reconstruction = &g.referenceA;
    }
    g.current = &g.currentInput;
  }
  if (!ok) {
    FreeSessionBuffers();
    DropVlcUse();
    return VENC_NO_MEMORY;
  }
  venc::SetWorkFramePointer();  // the row of dequantised coefficients
  // The frame path starts last, when the buffers and picture pointers are in place.
  if (!StartFramePath()) {
    FreeSessionBuffers();
    DropVlcUse();
    return VENC_NO_MEMORY;
  }
  return VENC_OK;
}

DWORD ReleaseEncodeSession(HANDLE handle) {
  if (g.owner && g.owner == handle) {
    GlobalUnlock(handle);
    g.owner = nullptr;
  }
  venc::HandleLock lock(handle);
  if (!lock.ok()) return VENC_NOT_OPEN;
  // Stopped before the buffers go, so that the frame path has no freed memory to work on.
  StopFramePath();
  FreeSessionBuffers();
  DropVlcUse();
  return VENC_OK;
}

}  // namespace rtvenc

namespace venc {

// A matrix set while a run is begun would change the sequence header
// without the quantiser tables the run codes with: refused.
DWORD StoreQuantMatrix(HANDLE handle, const WORD* matrix, DWORD intra) {
  HandleLock lock(handle);
  if (!lock.ok()) return VENC_NOT_OPEN;
  if (g.begun) return VENC_WRONG_STATE;
  rtvenc::SetCurrentMatrix(matrix, intra);
  (intra ? g.quant.loadIntra : g.quant.loadNonIntra) = rtvenc::LoadFlagFor(matrix, intra);
  return VENC_OK;
}

// There is no check for a begun run here, so a caller can read back the built-in set while coding.
DWORD FetchQuantMatrix(HANDLE handle, WORD* matrix, DWORD intra) {
  return FetchScanOrderMatrix(handle, matrix, intra);
}

void FollowScanChange() { rtvenc::FollowScan(); }

// An instance opens with built-in set A, the set of a clear kernel option.
const WORD* OpenMatrix(DWORD intra) { return intra ? rtvenc::kIntraMatrixA : rtvenc::kNonIntraMatrixA; }

// The user data of this library carries the rate value right after its
// identification.
DWORD ReadHeaderInfo(const BYTE* data, DWORD length, VideoHeaderInfo* info) {
  return ParseHeaderInfoRt(data, length, info);
}

DWORD EncodeFrameCommand(HANDLE handle, VideoEncodeRecord* record) {
  return rtvenc::EncodeFrameCommandRt(handle, record);
}

DWORD FlushCommand(HANDLE handle, VideoEncodeRecord* record) { return rtvenc::FlushFrameCommand(handle, record); }

}  // namespace venc
