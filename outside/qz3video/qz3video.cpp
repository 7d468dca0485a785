// Qz3Video.dll: the MPEG-1 video encoder library, and RTQz3VideoU.dll, the
// same code for captured packed YUV frames (CMakeLists.txt builds both).
// The parameters, the worker, the input conversion and resizing and the
// header reader are the video encoder's shared control code
// (videoenc/encoder, venc_control); here are Begin and End, the coding of
// the worker's commands over libavcodec, the quantiser matrices and the
// entry routine. What differs between the two builds is the frame input of
// frame_input.h.
#include <cstring>
#include <vector>

#include "common/attach_counter.h"
#include "encoder/coding_stage.h"
#include "encoder/control_session.h"
#include "encoder/params.h"
#include "encoder/worker.h"
#include "frame_input.h"
#include "mpeg1_coder.h"

namespace venc {

namespace {

constexpr DWORD kTwoPassMode = 3;
constexpr DWORD kMpeg1VbvBits = 327680;     // constrained parameters: 20 x 16384 bits
constexpr DWORD kLargeVbvBits = 1835008;    // above the constrained rate
constexpr DWORD kConstrainedRate = 1856000;

orv::AttachCounter g_attachCounter;

struct Mpeg1State {
  qz3video::Mpeg1Coder coder;
  std::vector<uint8_t> pending;  // coded bytes not yet handed out
  DWORD framesIn = 0;
  DWORD lastIdentity = 0;
  bool drained = false;
  bool endWritten = false;
  bool stopped = false;  // a build whose run ends at a failure has failed
  WORD intra[64];     // raster order
  WORD nonIntra[64];  // raster order
};
Mpeg1State m;

bool Equal(const WORD* a, const WORD* b) { return std::memcmp(a, b, 64 * sizeof(WORD)) == 0; }

void HandAnchor(void* /*context*/, uint32_t picturesBefore, const qz3video::PlanarPicture& p) {
  if (g.callBack) g.callBack(g.handle, picturesBefore, p.y);
}

// A failure of the run: a build whose runs end at one codes nothing more.
DWORD Fail(DWORD result) {
  if (qz3video::kFrameRules.stopAtFailure) m.stopped = true;
  return result;
}

// Hands out what is pending when the caller's buffer holds it all.
DWORD HandOut(VideoEncodeRecord* record) {
  record->bytesWritten = 0;
  if (m.pending.empty()) return VENC_OK;
  if (!record->output) return VENC_NULL_POINTER;
  if (m.pending.size() > record->capacity) return Fail(qz3video::kFrameRules.outputTooSmall);
  std::memcpy(record->output, m.pending.data(), m.pending.size());
  record->bytesWritten = DWORD(m.pending.size());
  m.pending.clear();
  return VENC_OK;
}

qz3video::PlanarPicture FrameStorePicture(DWORD index) {
  return {g.frameStore[index].y, int(g.geometry.lumaWidth), int(g.geometry.lumaHeight32)};
}

void SetGeometry(const BITMAPINFOHEADER* out) {
  Geometry& geo = g.geometry;
  geo.mbColumns = (DWORD(out->biWidth) + 15) / 16;
  // Rows to a height of 32: the layout the reconstructions are handed in.
  geo.mbRows = (DWORD(out->biHeight) + 31) / 32 * 2;
  geo.macroblocks = geo.mbColumns * geo.mbRows;
  geo.lumaWidth = 16 * geo.mbColumns;
  geo.lumaHeight = 16 * geo.mbRows;
  geo.lumaHeight32 = RoundUp(geo.lumaHeight, 32);
}

qz3video::CoderSettings SettingsInEffect() {
  const WorkingParams& p = g.params;
  qz3video::CoderSettings s;
  s.width = int(p.outputFormat.biWidth);
  s.height = int(p.outputFormat.biHeight);
  s.pictureRateCode = p.pictureRateCode;
  s.bitRate = p.rateControl ? p.bitRate : 0;
  s.quantiser = p.quantValue;
  s.bCount = p.bCount;
  s.gopLength = p.gopLength;
  s.vbvBits = p.bitRate > kConstrainedRate ? kLargeVbvBits : kMpeg1VbvBits;
  s.intraMatrix = m.intra;
  s.nonIntraMatrix = m.nonIntra;
  return s;
}

void ReleaseSession() {
  qz3video::CloseCoder(m.coder);
  m.coder = qz3video::Mpeg1Coder{};
  m.pending.clear();
  FreeFrameStore();
  qz3video::StopFrameInput();
}

}  // namespace

DWORD CheckCoderParams(const WorkingRecord* record) {
  // No two-pass coding here.
  return record->word[VPB_BITRATE_MODE] == kTwoPassMode ? VENC_BAD_PARAM : VENC_OK;
}

DWORD StoreQuantMatrix(HANDLE handle, const WORD* matrix, DWORD intra) {
  if (!GlobalLock(handle)) return VENC_NOT_OPEN;
  std::memcpy(intra ? m.intra : m.nonIntra, matrix, sizeof m.intra);
  QuantState& q = g.quant;
  if (intra) {
    q.loadIntra = Equal(matrix, kDefaultIntraMatrix) ? 0 : 1;
    q.intraSet = 1;
  } else {
    q.loadNonIntra = Equal(matrix, kFlatMatrix) ? 0 : 1;
    q.nonIntraSet = 1;
  }
  GlobalUnlock(handle);
  return VENC_OK;
}

DWORD FetchQuantMatrix(HANDLE handle, WORD* matrix, DWORD intra) {
  if (!GlobalLock(handle)) return VENC_NOT_OPEN;
  std::memcpy(matrix, intra ? m.intra : m.nonIntra, sizeof m.intra);
  GlobalUnlock(handle);
  return VENC_OK;
}

// MPEG-1 has the zigzag scan alone: the matrices stay in raster order.
void FollowScanChange() {}

DWORD EncodeFrameCommand(HANDLE /*handle*/, VideoEncodeRecord* record) {
  if (m.stopped) return qz3video::kFrameRules.stopped;
  if (m.drained || (m.framesIn == g.params.frames)) return VENC_ALL_CODED;
  if (!m.pending.empty()) return HandOut(record);
  record->bytesWritten = 0;
  // A repeated frame codes the picture already in the frame store again.
  if (m.framesIn == 0 || !qz3video::RepeatsLastFrame(*record, m.lastIdentity)) {
    g.seq.identity[0] = record->identity;
    g.seq.firstFrameFormat = *record->format;
    const DWORD taken = qz3video::TakeFrame(*record, FrameStorePicture(0));
    if (taken != VENC_OK) return taken;
  }
  m.lastIdentity = record->identity;
  m.framesIn += 1;
  g.seq.picturesCoded = m.framesIn;
  if (!qz3video::CodePicture(m.coder, FrameStorePicture(0), m.pending))
    return Fail(qz3video::kFrameRules.coderFailed);
  return HandOut(record);
}

DWORD FlushCommand(HANDLE /*handle*/, VideoEncodeRecord* record) {
  if (m.stopped) return qz3video::kFrameRules.stopped;
  if (!m.drained) {
    if (!qz3video::DrainCoder(m.coder, m.pending)) return Fail(qz3video::kFrameRules.coderFailed);
    m.drained = true;
  }
  if (!m.endWritten) {
    m.pending.insert(m.pending.end(), {0, 0, 1, qz3video::kSequenceEndCode});
    m.endWritten = true;
  }
  return HandOut(record);
}

}  // namespace venc

using namespace venc;

ORV_API DWORD WINAPI QzVideoEncodeBegin(HANDLE handle, BITMAPINFOHEADER** formats,
                                        VideoBeginRecord* record) {
  const DWORD prepared = PrepareBegin(handle, formats, record);
  if (prepared != VENC_OK) return prepared;
  if (CheckVideoFormats(formats[0], formats[1]) != VENC_OK) return VENC_BAD_PARAM;
  const BITMAPINFOHEADER* out = formats[1];
  if (out->biWidth < 16 || out->biWidth > 720 || out->biHeight < 16 || out->biHeight > 576)
    return VENC_BAD_PARAM;
  SetGeometry(out);
  m.framesIn = 0;
  m.drained = m.endWritten = m.stopped = false;
  m.pending.clear();
  m.coder = qz3video::Mpeg1Coder{};
  m.coder.editor.aspectCode = g.params.aspectCode;
  m.coder.editor.userData = qz3video::EncoderUserDataBlock(g.params.bitRate, g.params.frames);
  if (g.callBack) m.coder.sink = HandAnchor;
  if (!AllocFrameStore() || !qz3video::StartFrameInput(formats[0], formats[1])) {
    ReleaseSession();
    return VENC_NO_MEMORY;
  }
  if (!qz3video::OpenCoder(m.coder, SettingsInEffect())) {
    ReleaseSession();
    return VENC_BAD_PARAM;
  }
  const DWORD r = StartEncodeThread(record);
  if (r != VENC_OK) {
    ReleaseSession();
    return r;
  }
  g.begun = 1;
  return VENC_OK;
}

ORV_API DWORD WINAPI QzVideoEncodeEnd(HANDLE /*handle*/, DWORD wait) {
  bool waited = false;
  const DWORD stopped = StopSequence(wait, &waited);
  if (stopped != VENC_OK) return stopped;
  g.paramsSet = 0;
  ReleaseSession();
  g.quant.intraSet = g.quant.nonIntraSet = 0;
  return waited ? VENC_WAITED : VENC_OK;
}

// The library's entry routine: counts attached processes in a named
// four-byte mapping, and closes an instance still open at unload.
ORV_API BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    std::memcpy(m.intra, kDefaultIntraMatrix, sizeof m.intra);
    std::memcpy(m.nonIntra, kFlatMatrix, sizeof m.nonIntra);
    if (!g_attachCounter.Attach("Qz1VideoMap")) return FALSE;
  } else if (reason == DLL_PROCESS_DETACH) {
    CloseAtUnload();
    g_attachCounter.Detach();
  }
  return TRUE;
}
