// The entry points the libraries built on the control code share:
// instance, parameters, matrices, the worker's commands, the bit-rate
// queries and the sequence-header reader.
#include "bitstream/headerparse.h"
#include "encoder/params.h"
#include "encoder/session.h"
#include "encoder/worker.h"

namespace venc {

EncoderState g;

namespace {

// Parameter words that travel between the caller's block and the working
// record (word 16 never does).
void StageWords(WorkingRecord& w, const VideoParamBlock& block, bool withWord17) {
  for (int i = 0; i < 30; ++i) {
    if (i == 16 || (i == 17 && !withWord17)) continue;
    w.word[i] = block.word[i];
  }
}

void KeepWords(VideoParamBlock& block, const WorkingRecord& w) {
  for (int i = 0; i < 30; ++i)
    if (i != 16) block.word[i] = w.word[i];
}

}  // namespace

DWORD PrepareBegin(HANDLE handle, BITMAPINFOHEADER** formats, VideoBeginRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (g.begun) return VENC_WRONG_STATE;
  if (!formats || !formats[0] || !formats[1] || !record || !record->resultCell)
    return VENC_NULL_POINTER;
  g.callBack = record->callBack;
  ResetSequenceState();
  if (!g.paramsSet) {
    VideoParamRecord defaults{formats[0], formats[1], &g.keptBlock};
    DWORD r = QzVideoEncodeGetDefaultParam(handle, &defaults);
    if (r == VENC_OK) r = QzVideoEncodeSetParam(handle, &defaults);
    if (r != VENC_OK) return r;
  } else if (!g.paramsValid) {
    // The last SetParam was refused: nothing the caller asked for is in effect.
    return VENC_NO_PARAMS;
  }
  return VENC_OK;
}

DWORD StopSequence(DWORD wait, bool* waited) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!g.begun) return VENC_WRONG_STATE;
  *waited = false;
  if (g_busy) {
    if (wait != 1) return VENC_BUSY;
    if (WaitEncodeThread() != VENC_OK) return VENC_WRONG_STATE;
    *waited = true;
  }
  const DWORD r = StopEncodeThread();
  if (r != VENC_OK) return r;
  g.begun = 0;
  return VENC_OK;
}

}  // namespace venc

using namespace venc;

ORV_API HANDLE WINAPI QzVideoEncodeOpen(void) {
  if (g.open) return nullptr;
  HANDLE h = OpenEncoderInstance();
  if (!h) return nullptr;
  g.handle = h;
  g.open = 1;
  g.begun = 0;
  // Open resets the working parameters: a Begin without a new SetParam
  // applies the defaults instead of the zeroed values.
  g.paramsSet = 0;
  g.paramsValid = 0;
  return h;
}

ORV_API DWORD WINAPI QzVideoEncodeClose(HANDLE handle) {
  if (!g.open) return VENC_NOT_OPEN;
  // A begun sequence ends first: the worker never runs on freed state.
  if (g.begun && QzVideoEncodeEnd(handle, 1) == VENC_NOT_OPEN) return VENC_NOT_OPEN;
  if (CloseEncoderInstance(handle) != VENC_OK) return VENC_NOT_OPEN;
  g.open = 0;
  g.begun = 0;
  return VENC_OK;
}

ORV_API DWORD WINAPI QzVideoEncodeGetDefaultParam(HANDLE handle, VideoParamRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!record || !record->input || !record->output || !record->params) return VENC_NULL_POINTER;
  g.keptInput = *record->input;
  g.keptOutput = *record->output;
  g.working.input = &g.keptInput;
  g.working.output = &g.keptOutput;
  const DWORD r = FillDefaultVideoParams(handle, &g.working);
  if (r != VENC_OK) return r;
  KeepWords(g.keptBlock, g.working);
  g.keptBlock.word[VPB_RESIZE_FLAG] = 0;
  *record->input = g.keptInput;
  *record->output = g.keptOutput;
  *record->params = g.keptBlock;
  return VENC_OK;
}

ORV_API DWORD WINAPI QzVideoEncodeSetParam(HANDLE handle, VideoParamRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!record || !record->input || !record->output || !record->params) return VENC_NULL_POINTER;
  g.paramsSet = 1;
  g.working.input = record->input;
  g.working.output = record->output;
  StageWords(g.working, *record->params, true);
  const DWORD r = ApplyVideoParams(handle, &g.working);
  if (r != VENC_OK && r != VENC_LOW_BITRATE) {
    g.paramsValid = 0;
    return r;
  }
  g.paramsValid = 1;
  g.keptInput = *record->input;
  g.keptOutput = *record->output;
  g.keptBlock = *record->params;
  return r;
}

ORV_API DWORD WINAPI QzVideoEncodeGetParam(HANDLE handle, VideoParamRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!g.paramsSet) return QzVideoEncodeGetDefaultParam(handle, record);
  if (!record || !record->input || !record->output || !record->params) return VENC_NULL_POINTER;
  const DWORD r = ReadVideoParams(handle, &g.working);
  if (r != VENC_OK) return r;
  KeepWords(g.keptBlock, g.working);
  g.keptBlock.word[VPB_RESIZE_FLAG] = (g.keptInput.biWidth != g.keptOutput.biWidth ||
                                       g.keptInput.biHeight != g.keptOutput.biHeight)
                                          ? 1
                                          : 0;
  *record->input = g.keptInput;
  *record->output = g.keptOutput;
  *record->params = g.keptBlock;
  return VENC_OK;
}

ORV_API DWORD WINAPI QzVideoEncodeQuery(HANDLE handle, VideoParamRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!record || !record->input || !record->output || !record->params) return VENC_NULL_POINTER;
  g.working.input = record->input;
  g.working.output = record->output;
  StageWords(g.working, *record->params, false);
  const DWORD r = QueryVideoParams(handle, &g.working);
  record->params->word[VPB_RECOMMENDED_RATE] = g.working.word[VPB_RECOMMENDED_RATE];
  return r;
}

ORV_API DWORD WINAPI QzVideoEncodeSetQtable(HANDLE handle, WORD* matrix, DWORD intra) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!matrix) return VENC_NULL_POINTER;
  if (!IsAcceptableQuantMatrix(matrix, intra)) return VENC_BAD_PARAM;
  return StoreQuantMatrix(handle, matrix, intra);
}

ORV_API DWORD WINAPI QzVideoEncodeGetQtable(HANDLE handle, WORD* matrix, DWORD intra) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!matrix) return VENC_NULL_POINTER;
  return FetchQuantMatrix(handle, matrix, intra);
}

ORV_API DWORD WINAPI QzVideoEncode(HANDLE handle, VideoEncodeRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!g.begun) return VENC_WRONG_STATE;
  if (g_busy) return VENC_BUSY;
  if (!record || !record->format) return VENC_NULL_POINTER;
  // The input conversion sizes every frame by the run's format: a frame of
  // another size or pixel format is refused here, before anything of it is
  // buffered, and the run goes on with the next frame.
  const BITMAPINFOHEADER& f = *record->format;
  const BITMAPINFOHEADER& run = g.params.inputFormat;
  if (f.biWidth != run.biWidth || f.biHeight != run.biHeight || f.biBitCount != run.biBitCount ||
      f.biCompression != run.biCompression)
    return VENC_BAD_PARAM;
  return PostEncodeCommand(handle, record, 0);
}

ORV_API DWORD WINAPI QzVideoEncodeStatus(HANDLE /*handle*/) {
  return g.open && g.begun && g_busy ? 1 : 0;
}

ORV_API DWORD WINAPI QzVideoEncodeFlush(HANDLE handle, VideoEncodeRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!g.begun) return VENC_WRONG_STATE;
  if (!record) return VENC_NULL_POINTER;
  return PostEncodeCommand(handle, record, 1);
}

ORV_API DWORD WINAPI QzVideoDecodeGetHeaderInfo(const BYTE* data, DWORD length,
                                                VideoHeaderInfo* info) {
  if (!data || !info) return VENC_NULL_POINTER;
  return ParseHeaderInfo(data, length, info);
}

namespace {

// The checks shared by the two bit-rate queries, on a private copy.
DWORD StageBitRateQuery(const VideoParamRecord* record, WorkingRecord& copy) {
  copy = WorkingRecord{};
  copy.input = record->input;
  copy.output = record->output;
  StageWords(copy, *record->params, true);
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
