// The parameter entry points of the libraries whose callers pass the
// 32-word parameter block (Qz3Video2.dll and Qz3Video.dll), and the first
// steps of their Begin; built a second time for the 33-word real-time
// block of RTQz3VideoU.dll (encoder/param_block.h).
#include <iterator>

#include "encoder/control_session.h"
#include "encoder/param_block.h"
#include "encoder/params.h"

namespace venc {

namespace {

// Parameter words that travel between the caller's block and the working
// record (the resize flag never does; Query leaves the recommended rate).
void StageWords(WorkingRecord& w, const CallerBlock& block, bool withRecommendedRate) {
  for (DWORD i = 0; i < kParamBlock.stagedWords; ++i) {
    if (i == VPB_RESIZE_FLAG || (i == VPB_RECOMMENDED_RATE && !withRecommendedRate)) continue;
    w.word[i] = block.word[i];
  }
}

void KeepWords(CallerBlock& block, const WorkingRecord& w) {
  for (DWORD i = 0; i < kParamBlock.stagedWords; ++i)
    if (i != VPB_RESIZE_FLAG) block.word[i] = w.word[i];
}

// The caller's block as last accepted (the carried words of the real-time
// block as given), returned by the Get calls.
CallerBlock g_keptBlock;

CallerBlock* BlockOf(const VideoParamRecord* record) { return reinterpret_cast<CallerBlock*>(record->params); }

static_assert(kParamBlock.stagedWords <= std::size(WorkingRecord{}.word), "staged words fit the working record");

}  // namespace

DWORD PrepareBegin(HANDLE handle, BITMAPINFOHEADER** formats, VideoBeginRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (g.begun) return VENC_WRONG_STATE;
  if (!formats || !formats[0] || !formats[1] || !record || !record->resultCell)
    return VENC_NULL_POINTER;
  g.callBack = record->callBack;
  ResetSequenceState();
  if (!g.paramsSet) {
    VideoParamRecord defaults{formats[0], formats[1], reinterpret_cast<VideoParamBlock*>(&g_keptBlock)};
    DWORD r = QzVideoEncodeGetDefaultParam(handle, &defaults);
    if (r == VENC_OK) r = QzVideoEncodeSetParam(handle, &defaults);
    if (r != VENC_OK) return r;
  } else if (!g.paramsValid) {
    // The last SetParam was refused: nothing the caller asked for is in effect.
    return VENC_NO_PARAMS;
  }
  return VENC_OK;
}

}  // namespace venc

using namespace venc;

ORV_API DWORD WINAPI QzVideoEncodeGetDefaultParam(HANDLE handle, VideoParamRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!record || !record->input || !record->output || !record->params) return VENC_NULL_POINTER;
  g.keptInput = *record->input;
  g.keptOutput = *record->output;
  g.working.input = &g.keptInput;
  g.working.output = &g.keptOutput;
  const DWORD r = FillDefaultVideoParams(handle, &g.working);
  if (r != VENC_OK) return r;
  KeepWords(g_keptBlock, g.working);
  g_keptBlock.word[VPB_RESIZE_FLAG] = 0;
  *record->input = g.keptInput;
  *record->output = g.keptOutput;
  *BlockOf(record) = g_keptBlock;
  return VENC_OK;
}

ORV_API DWORD WINAPI QzVideoEncodeSetParam(HANDLE handle, VideoParamRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!record || !record->input || !record->output || !record->params) return VENC_NULL_POINTER;
  g.paramsSet = 1;
  g.working.input = record->input;
  g.working.output = record->output;
  StageWords(g.working, *BlockOf(record), true);
  const DWORD r = ApplyVideoParams(handle, &g.working);
  if (r != VENC_OK && r != VENC_LOW_BITRATE) {
    g.paramsValid = 0;
    return r;
  }
  g.paramsValid = 1;
  g.keptInput = *record->input;
  g.keptOutput = *record->output;
  g_keptBlock = *BlockOf(record);
  return r;
}

ORV_API DWORD WINAPI QzVideoEncodeGetParam(HANDLE handle, VideoParamRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!g.paramsSet) return QzVideoEncodeGetDefaultParam(handle, record);
  if (!record || !record->input || !record->output || !record->params) return VENC_NULL_POINTER;
  const DWORD r = ReadVideoParams(handle, &g.working);
  if (r != VENC_OK) return r;
  KeepWords(g_keptBlock, g.working);
  g_keptBlock.word[VPB_RESIZE_FLAG] = (g.keptInput.biWidth != g.keptOutput.biWidth ||
                                       g.keptInput.biHeight != g.keptOutput.biHeight)
                                          ? 1
                                          : 0;
  *record->input = g.keptInput;
  *record->output = g.keptOutput;
  *BlockOf(record) = g_keptBlock;
  return VENC_OK;
}

ORV_API DWORD WINAPI QzVideoEncodeQuery(HANDLE handle, VideoParamRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!record || !record->input || !record->output || !record->params) return VENC_NULL_POINTER;
  g.working.input = record->input;
  g.working.output = record->output;
  StageWords(g.working, *BlockOf(record), false);
  const DWORD r = QueryVideoParams(handle, &g.working);
  BlockOf(record)->word[VPB_RECOMMENDED_RATE] = g.working.word[VPB_RECOMMENDED_RATE];
  return r;
}

namespace {

// The checks shared by the two bit-rate queries, on a private copy.
DWORD StageBitRateQuery(const VideoParamRecord* record, WorkingRecord& copy) {
  copy = WorkingRecord{};
  copy.input = record->input;
  copy.output = record->output;
  StageWords(copy, *BlockOf(record), true);
  if (CheckVideoParams(&copy) != VENC_OK) return VENC_BAD_PARAM;
  if (CheckVideoFormats(copy.input, copy.output) != VENC_OK) return VENC_BAD_PARAM;
  return VENC_OK;
}

}  // namespace

ORV_API DWORD WINAPI QzVideoEncodeGetDefaultBitRate(VideoParamRecord* record, DWORD* rate) {
  if (!record || !rate || !record->input || !record->output || !record->params)
    return VENC_NULL_POINTER;
  WorkingRecord copy;
  if (StageBitRateQuery(record, copy) != VENC_OK) return VENC_BAD_PARAM;
  // Without rate control (or with intra set-up 1) no rate is recommended:
  // the default rate of the input size stands in.
  copy.word[VPB_RECOMMENDED_RATE] = DefaultBitRate(copy.input->biWidth, copy.input->biHeight);
  CheckVideoBitRate(&copy);
  *rate = copy.word[VPB_RECOMMENDED_RATE];
  return VENC_OK;
}

ORV_API DWORD WINAPI QzVideoEncodeGetMaxBitRate(VideoParamRecord* record, DWORD* rate) {
  if (!record || !rate || !record->input || !record->output || !record->params)
    return VENC_NULL_POINTER;
  WorkingRecord copy;
  if (StageBitRateQuery(record, copy) != VENC_OK) return VENC_BAD_PARAM;
  ComputeMaxBitRate(&copy);
  *rate = copy.word[VPB_MAX_BITRATE];
  return VENC_OK;
}
