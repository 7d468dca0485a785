// The real-time parameter block: defaults, checks, the recommended rate,
// the parameter entry points, the bit-rate queries, and the pause of the
// worker.
#include <cstring>

#include "encoder/params.h"
#include "encoder/worker.h"
#include "realtime/control/packed_input.h"
#include "realtime/control/rt_control.h"

namespace rtvenc {

using venc::g;
using venc::WorkingRecord;

RtControlState g_rt;

namespace {

constexpr DWORD kFourccMpeg = MAKEFOURCC('m', 'p', 'e', 'g');
constexpr DWORD kDefaultRateWide = 7000000;    // 640 or 720 pixels wide
constexpr DWORD kDefaultRateNarrow = 6000000;  // any other width
constexpr DWORD kVideoCdRate = 1120000;
// The picture-type list holds 100 pairs: the GOP and a run of B pictures
// past it must fit.
constexpr DWORD kPictureTypePairs = 100;

DWORD DefaultRate(LONG width) {
  return width == 640 || width == 720 ? kDefaultRateWide : kDefaultRateNarrow;
}

// Words a parameter call stages from the caller's block: 0 to 15 and 17
// to 28 (word 16 is never staged; a query leaves word 17).
void StageWords(WorkingRecord& w, const RtVideoParamBlock& block, bool withRecommendedRate) {
  for (DWORD i = 0; i < RTVPB_CARRIED_FIRST; ++i) {
    if (i == VPB_RESIZE_FLAG || (i == VPB_RECOMMENDED_RATE && !withRecommendedRate)) continue;
    w.word[i] = block.word[i];
  }
}

// The staged words back into the kept block (words 29 to 32 keep theirs).
void KeepWords(RtVideoParamBlock& block, const WorkingRecord& w) {
  for (DWORD i = 0; i < RTVPB_CARRIED_FIRST; ++i)
    if (i != VPB_RESIZE_FLAG) block.word[i] = w.word[i];
}

RtVideoParamBlock* BlockOf(const VideoParamRecord* record) {
  // The record declares the shared block type, but the whole RtVideoParamBlock is read and written
  // through this pointer, so the caller's memory must be that large.
  return reinterpret_cast<RtVideoParamBlock*>(record->params);
}

bool Complete(const VideoParamRecord* record) {
  return record && record->input && record->output && record->params;
}

// Pixel counts with a rate of their own (in kbit/s).
struct PixelRate {
  DWORD pixels;
  DWORD kbits;
};
// Matched on the product alone, whatever the shape: 640x480 gives 307200 and so 6800 kbit/s.
constexpr PixelRate kPixelRates[] = {
    {307200, 6800}, {345600, 6800}, {368640, 6800}, {414720, 6800},
    {153600, 6000}, {184320, 6000}, {230400, 6000}, {276480, 6000},
    {138240, 5800}, {165888, 5800},
};

// The checks shared by the two bit-rate queries, on a private copy.
DWORD StageBitRateQuery(const VideoParamRecord* record, WorkingRecord& copy) {
  // Zeroed first because staging skips word 16; working on a copy leaves g.working as it was.
  copy = WorkingRecord{};
  copy.input = record->input;
  copy.output = record->output;
  StageWords(copy, *BlockOf(record), true);
  DWORD r = venc::CheckVideoParams(&copy);
  if (r == VENC_OK) r = venc::CheckVideoFormats(copy.input, copy.output);
  return r;
}

}  // namespace

DWORD FillDefaultVideoParams(WorkingRecord* rec) {
  if (!rec->input || !rec->output) return VENC_BAD_PARAM;
  BITMAPINFOHEADER* out = rec->output;
  const BITMAPINFOHEADER* in = rec->input;
  // The output header is rewritten to the input's size before the check, so it is changed even
  // when the input is refused.
  out->biSize = 40;
  out->biWidth = in->biWidth;
  out->biHeight = in->biHeight;
  out->biBitCount = 24;
  out->biCompression = kFourccMpeg;
  out->biClrUsed = 0;
  const DWORD r = venc::CheckVideoFormats(in, out);
  if (r != VENC_OK) return r;
  DWORD* w = rec->word;
  w[VPB_FRAMES] = 30;
  // Both words start from the width's default, but the CheckVideoBitRate call below replaces only
  // the recommendation. For 720x480 the bit rate stays 7000000 while the recommendation becomes
  // 6800000, unless the Video CD setting applies.
  w[VPB_BITRATE] = w[VPB_RECOMMENDED_RATE] = DefaultRate(in->biWidth);
  w[VPB_QUANT] = 16;
  w[VPB_RATE_CONTROL] = 1;
  w[VPB_PICTURE_RATE] = 4;
  w[VPB_PEL_ASPECT] = 1;
  // One slice spans a macroblock row, rounded up: 720 pixels give 735 / 16 = 45 macroblocks.
  w[VPB_SLICE_MBS] = ((static_cast<DWORD>(in->biWidth) & 0xFFFF) + 15) / 16;
  w[VPB_MC_MODE] = 1;
  w[VPB_MC_SEARCH_AREA] = 6;
  w[VPB_HALF_PEL] = 0;
  w[VPB_MAX_FRAME_INTERVAL] = 2;
  w[VPB_MAX_GROUP_INTERVAL] = 3;
  w[VPB_TIME_CODE] = 1;
  w[VPB_INTRA_SETUP] = 0;
  w[VPB_INT_TRANSFORM] = 0;
  w[VPB_PRE_FILTER] = 4;
  // Clears a run of words by index, so a word placed between these two constants would be cleared
  // as well.
  for (DWORD i = VPB_LOW_BITRATE; i <= VPB_QUERY_ZERO; ++i) w[i] = 0;
  // Clears the low three bytes only; the top byte keeps what the record already held.
  w[VPB_LOW_BYTES] &= 0xFF000000u;
  w[VPB_FIELD_PREDICTION] = 0;
  w[VPB_BITRATE_MODE] = 0;
  w[VPB_MAX_BITRATE] = venc::kMaxPeakRate;
  w[VPB_SCENE_CHANGE] = 0;
  w[VPB_Y_CONV_RATIO] = 100;
  w[VPB_YUV_MODE] = 0;
  w[RTVPB_KERNEL_OPTION] = 0;
  // The default block carries the rate recommended for its size.
  venc::CheckVideoBitRate(rec);
  // Goes straight into the active parameters, not into the record being filled.
  g.params.twoPassMinRate = kDefaultMinRate;
  return VENC_OK;
}

}  // namespace rtvenc

namespace venc {

using rtvenc::kPictureTypePairs;

DWORD CheckVideoParams(const WorkingRecord* rec) {
  const DWORD* w = rec->word;
  // Signed view for the two-sided ranges: a word of 0xFFFFFFFF reads as -1 and fails the lower
  // bound.
  auto s = [w](int i) { return static_cast<int32_t>(w[i]); };
  if (w[VPB_BITRATE] == 0) return VENC_BAD_PARAM;
  if (w[VPB_QUANT] > 31) return VENC_BAD_PARAM;
  if (s(VPB_PICTURE_RATE) < 1 || s(VPB_PICTURE_RATE) > 8) return VENC_BAD_PARAM;
  if (s(VPB_PEL_ASPECT) < 1 || s(VPB_PEL_ASPECT) > 14) return VENC_BAD_PARAM;
  if (w[VPB_SLICE_MBS] == 0) return VENC_BAD_PARAM;
  // The search area is judged only when motion compensation mode is not 0.
  if (w[VPB_MC_MODE] != 0 && w[VPB_MC_SEARCH_AREA] > 127) return VENC_BAD_PARAM;
  if (w[VPB_MAX_FRAME_INTERVAL] > 8) return VENC_BAD_PARAM;
  if (w[VPB_MAX_GROUP_INTERVAL] < 1) return VENC_BAD_PARAM;
  if (w[VPB_PRE_FILTER] > 6) return VENC_BAD_PARAM;
  if (w[VPB_LOW_BITRATE] != 0) return VENC_BAD_PARAM;
  if (s(VPB_FIELD_PREDICTION) < 0 || s(VPB_FIELD_PREDICTION) > 2) return VENC_BAD_PARAM;
  const DWORD mode = w[VPB_BITRATE_MODE];
  if (mode != 0 && mode != kBitRateModeTwoPass) return VENC_BAD_PARAM;
  // The peak rate is checked only in two-pass mode; in mode 0 neither comparison is made.
  if (mode != 0 && (w[VPB_BITRATE] > w[VPB_MAX_BITRATE] || w[VPB_MAX_BITRATE] > kMaxPeakRate))
    return VENC_BAD_PARAM;
  if (s(VPB_SCENE_CHANGE) < 0 || s(VPB_SCENE_CHANGE) > 1) return VENC_BAD_PARAM;
  if (s(VPB_Y_CONV_RATIO) < 1 || s(VPB_Y_CONV_RATIO) > 199) return VENC_BAD_PARAM;
  if (w[VPB_YUV_MODE] > 1) return VENC_BAD_PARAM;
  if (w[RTVPB_KERNEL_OPTION] > 1) return VENC_BAD_PARAM;
  // The type list's pairs: GOP length + B pictures must stay below 99
  // (word 10 is at most 8 here).
  if (w[VPB_MAX_GROUP_INTERVAL] >= kPictureTypePairs - 1 - w[VPB_MAX_FRAME_INTERVAL])
    return VENC_BAD_PARAM;
  return VENC_OK;
}

DWORD CheckVideoFormats(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  return rtvenc::CheckPackedFormats(in, out);
}

DWORD CheckVideoBitRate(WorkingRecord* rec) {
  DWORD* w = rec->word;
  // The recommendation word is left untouched on this path although the result is VENC_OK, so a
  // caller that needs an answer must fill it beforehand.
  if (w[VPB_RATE_CONTROL] == 0 || w[VPB_INTRA_SETUP] == 1 || w[VPB_BITRATE] == 0) return VENC_OK;
  const DWORD pixels =
      static_cast<DWORD>(rec->output->biWidth) * static_cast<DWORD>(rec->output->biHeight);
  const bool intraOnly = w[VPB_MAX_GROUP_INTERVAL] == 1;
  const bool filtered = w[VPB_PRE_FILTER] != 0;
  const DWORD divisor = intraOnly ? (filtered ? 1280 : 1097) : (filtered ? 1706 : 1536);
  const double perSecond = PicturesPerSecond(w[VPB_PICTURE_RATE]);
  // In kbit/s, with the fraction dropped. For 704x576 at 25 pictures a second, a mixed GOP and a
  // pre-filter: 405504 * 25 * 800 / 1706000 gives 4753, which the next line rounds to 4750, so
  // 4750000 bit/s is recommended.
  DWORD r = static_cast<DWORD>(static_cast<int64_t>(perSecond * pixels * 800.0 / (divisor * 1000.0)));
  r = (r + 5) / 10 * 10;
  // A listed pixel count overrides the formula, and the Video CD rate below overrides both, so the
  // order of these steps matters.
  for (const rtvenc::PixelRate& p : rtvenc::kPixelRates)
    if (p.pixels == pixels) r = p.kbits;
  w[VPB_RECOMMENDED_RATE] = r * 1000;
  if (IsVideoCdSetting(rec->output, rec)) w[VPB_RECOMMENDED_RATE] = rtvenc::kVideoCdRate;
  return VENC_OK;
}

// The real-time coder refuses nothing beyond the block's own checks.
DWORD CheckCoderParams(const WorkingRecord* /*record*/) { return VENC_OK; }

}  // namespace venc

using namespace venc;
using rtvenc::g_rt;

ORV_API DWORD WINAPI QzVideoEncodeGetDefaultParam(HANDLE /*handle*/, VideoParamRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!record || !record->input || !record->output) return VENC_NULL_POINTER;
  g.keptInput = *record->input;
  g.keptOutput = *record->output;
  // The defaults are worked out on the library's own copies, so a refused input leaves the
  // caller's headers and block unchanged, though the kept headers have already been replaced.
  g.working.input = &g.keptInput;
  g.working.output = &g.keptOutput;
  const DWORD r = rtvenc::FillDefaultVideoParams(&g.working);
  if (r != VENC_OK) return r;
  rtvenc::KeepWords(g_rt.kept, g.working);
  // KeepWords skips this word. It is 0 here because the default output has the input's size.
  g_rt.kept.word[VPB_RESIZE_FLAG] = 0;
  *record->input = g.keptInput;
  *record->output = g.keptOutput;
  // The block is optional in this call, unlike in the other parameter calls; without one the
  // caller gets only the headers.
  if (record->params) *rtvenc::BlockOf(record) = g_rt.kept;
  return VENC_OK;
}

ORV_API DWORD WINAPI QzVideoEncodeSetParam(HANDLE handle, VideoParamRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!rtvenc::Complete(record)) return VENC_NULL_POINTER;
  g.paramsSet = 1;
  g.working.input = record->input;
  g.working.output = record->output;
  rtvenc::StageWords(g.working, *rtvenc::BlockOf(record), true);
  const DWORD r = rtvenc::ApplyVideoParams(handle, &g.working);
  if (r != VENC_OK) return r;
  g.keptInput = *record->input;
  g.keptOutput = *record->output;
  // Copies the whole block, including words 29 to 32, which staging does not carry; this is how a
  // later QzVideoEncodeGetParam can return them. When Begin applies the defaults, the record's
  // block is the kept one itself and the copy changes nothing.
  g_rt.kept = *rtvenc::BlockOf(record);
  return VENC_OK;
}

ORV_API DWORD WINAPI QzVideoEncodeGetParam(HANDLE handle, VideoParamRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  // Until parameters have been set the defaults are the answer, and that call accepts a record
  // without a block.
  if (!g.paramsSet) return QzVideoEncodeGetDefaultParam(handle, record);
  if (!rtvenc::Complete(record)) return VENC_NULL_POINTER;
  const DWORD r = rtvenc::ReadVideoParams(handle, &g.working);
  if (r != VENC_OK) return r;
  rtvenc::KeepWords(g_rt.kept, g.working);
  // Worked out from the kept headers, not from the caller's word: 640x480 into 320x480 gives 1,
  // equal sizes give 0.
  g_rt.kept.word[VPB_RESIZE_FLAG] = g.keptInput.biWidth != g.keptOutput.biWidth ||
                                    g.keptInput.biHeight != g.keptOutput.biHeight;
  *record->input = g.keptInput;
  *record->output = g.keptOutput;
  *rtvenc::BlockOf(record) = g_rt.kept;
  return VENC_OK;
}

ORV_API DWORD WINAPI QzVideoEncodeQuery(HANDLE handle, VideoParamRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!rtvenc::Complete(record)) return VENC_NULL_POINTER;
  g.working.input = record->input;
  g.working.output = record->output;
  rtvenc::StageWords(g.working, *rtvenc::BlockOf(record), false);
  const DWORD r = QueryVideoParams(handle, &g.working);
  // Copied back whatever the result is; this function writes no other word of the caller's block.
  rtvenc::BlockOf(record)->word[VPB_RECOMMENDED_RATE] = g.working.word[VPB_RECOMMENDED_RATE];
  return r;
}

ORV_API DWORD WINAPI QzVideoEncodeGetDefaultBitRate(VideoParamRecord* record, DWORD* rate) {
  // An open library is not required, since the block is staged into a local record.
  if (!rtvenc::Complete(record) || !rate) return VENC_NULL_POINTER;
  WorkingRecord copy;
  const DWORD r = rtvenc::StageBitRateQuery(record, copy);
  if (r != VENC_OK) return r;
  // Without a recommendation (rate control off, intra set-up) the block's
  // own rate is the answer.
  copy.word[VPB_RECOMMENDED_RATE] = copy.word[VPB_BITRATE];
  // The result can be ignored: it is VENC_OK on every path, and an early return leaves the rate
  // stored just above as the answer.
  CheckVideoBitRate(&copy);
  *rate = copy.word[VPB_RECOMMENDED_RATE];
  return VENC_OK;
}

ORV_API DWORD WINAPI QzVideoEncodeGetMaxBitRate(VideoParamRecord* record, DWORD* rate) {
  if (!rtvenc::Complete(record) || !rate) return VENC_NULL_POINTER;
  WorkingRecord copy;
  const DWORD r = rtvenc::StageBitRateQuery(record, copy);
  if (r != VENC_OK) return r;
  // Staging filled the maximum-rate word from the caller's block; the answer is read from that
  // same word after this call.
  ComputeMaxBitRate(&copy);
  *rate = copy.word[VPB_MAX_BITRATE];
  return VENC_OK;
}
