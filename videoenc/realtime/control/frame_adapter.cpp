/*
 * Gathers the encoder's global state into plain records for the frame stages and passes a run's
 * begin, end, encode and flush calls on to them. StartFramePath builds the coder set-up and the
 * starting rate model once per run. Each encode or flush command rebuilds its FrameParams and
 * FrameState from g and g_rt, so a change to those globals shows in the next command. The state
 * records mostly hold pointers into g, so what must last from one picture to the next lives behind
 * them. The geometry, quantiser matrices and rate start values must be in place before
 * StartFramePath runs.
 */
#include "realtime/control/frame_adapter.h"

#include <algorithm>

#include "encoder/params.h"
#include "realtime/control/packed_input.h"
#include "realtime/control/rt_control.h"
#include "realtime/slice/segment.h"

namespace rtvenc {

using venc::g;

namespace {

// The parameters a frame command reads, as they stand.
FrameParams ParamsInEffect() {
  FrameParams p;
  p.frames = g.params.frames;
  p.bCount = int32_t(g.params.bCount);
  // A GOP length of 0 is passed on as 1, so the stages below never get an empty GOP.
  p.gopLength = int32_t(std::max<DWORD>(1, g.params.gopLength));
  p.firstPass = g_rt.firstPass != 0;
  p.intraOnlyEncoder = g_rt.slots.encodePicture;
  return p;
}

PictureState PictureStateInEffect() {
  PictureState s;
  s.writer = &g.writer;
  s.headers = &g.headers;
  s.vlcTables = &venc::g_vlcTables;
  const RtSlots& slots = g_rt.slots;
  s.kernels.fdctIntraRow640 = slots.fdctIntraRow640;
  s.kernels.fdctResidualMbWide = slots.fdctResidualMbWide;
  s.kernels.quantiseIntraMb = slots.quantiseIntraMb;
  s.kernels.quantiseInterMb = slots.quantiseInterMb;
  s.kernels.quantiseIntraMbNoRecon = slots.quantiseIntraMbNoRecon;
  s.intraTable = g_rt.intraTable;
  s.nonIntraTable = g_rt.nonIntraTable;
  s.callBack = g.callBack;
  s.handle = g.handle;
  return s;
}

FrameState FrameStateInEffect() {
  FrameState s;
  s.picture = PictureStateInEffect();
  s.pictureTypes = g.pictureTypes;
  // Points into the kept output header, so a count stored through it outlives this record.
  s.outputBytes = &g.keptOutput.biSizeImage;
  return s;
}

CoderSetup CoderSetupInEffect() {
  CoderSetup setup;
  const venc::Geometry& geo = g.geometry;
  setup.width = int(geo.lumaWidth);
  setup.mbColumns = int(geo.mbColumns);
  setup.mbRows = int(geo.mbRows);
  // Comes from the packed input's geometry, not from geo, so Begin must have stored that geometry
  // first.
  setup.lumaSize = g_packedInput.geometry.lumaSize;
  setup.kernelOption = g_rt.kernelOption != 0;
  setup.fixedQuantiser = int32_t(g.params.quantValue);
  venc::StreamSettings& s = setup.stream;
  s.horizontalSize = g.params.outputFormat.biWidth;
  s.verticalSize = g.params.outputFormat.biHeight;
  s.aspectCode = g.params.aspectCode;
  s.frameRateCode = g.params.pictureRateCode;
  s.bitRate = g.params.bitRate;
  s.maxBitRate = g.params.maxBitRate;
  s.rateControl = g.params.rateControl != 0;
  s.vbvSize = s.vbvSizeSecondPass = int32_t(g.vbvSize);
  s.loadIntraMatrix = g.quant.loadIntra != 0;
  s.loadNonIntraMatrix = g.quant.loadNonIntra != 0;
  for (int i = 0; i < 64; ++i) {
    s.intraMatrixZigzag[i] = g.quant.intraZigzag[i];
    s.nonIntraMatrixZigzag[i] = g.quant.nonIntraZigzag[i];
  }
  // Fixed for every run, with no parameter behind them: interlaced pictures, alternate scan, top
  // field first and q_scale_type set.
  s.progressive = false;
  s.alternateScan = true;
  s.topFieldFirst = 1;
  s.qScaleType = true;
  s.frameCount = g.params.frames;
  s.timeCode = g.params.timeCode != 0;
  s.secondPass = g_rt.secondPass != 0;
  return setup;
}

// The rate model at the start of a run, from the run's start values.
RateModel RateModelAtStart(bool rateControl) {
  const venc::Geometry& geo = g.geometry;
  const RateStart& r = g_rt.rate;
  RateModel m{};
  m.bitRate = int32_t(g.params.bitRate);
  m.perSecond = int32_t(venc::PicturesPerSecond(g.params.pictureRateCode));
  // Codes 1, 4 and 7 are the MPEG rates of 24, 30 and 60 pictures times 1000/1001, which the whole
  // number in perSecond cannot express.
  m.ntscRate = g.params.pictureRateCode == 1 || g.params.pictureRateCode == 4 || g.params.pictureRateCode == 7;
  m.vbv = int32_t(g.vbvSize);
  m.bitsPerPicture = r.bitsPerPicture;
  m.nominalRowBits = r.nominalRowBits;
  m.bufferLowerBound = r.bufferLowerBound;
  m.initialFullness = r.initialFullness;
  m.bufferUpperBound = r.bufferUpperBound;
  m.reserveThreshold = r.reserveThreshold;
  m.initialReaction = r.initialReaction;
  m.rowCapPercent = r.rowCapPercent;
  m.initialRowCap = r.initialRowCap;
  m.macroblocks = int32_t(geo.macroblocks);
  m.mbRows = int32_t(geo.mbRows);
  m.mbColumns = int32_t(geo.mbColumns);
  m.rateControl = rateControl;
  m.bufferBase = r.initialFullness;
  // This and the countdown below read vbv and perSecond from the model itself, so they must stay
  // after those assignments.
  m.reserveStart = m.vbv;
  m.pictureCountdown = m.perSecond;
  m.bitRateRemainder = int32_t(r.bitRateRemainder);
  m.complexityI = r.pictureComplexityI;
  m.complexityP = r.pictureComplexityP;
  m.complexityB = r.pictureComplexityB;
  return m;
}

}  // namespace

bool StartFramePath() {
  const CoderSetup setup = CoderSetupInEffect();
  const FrameParams params = ParamsInEffect();
  // The model takes its rate-control flag from the set-up, so the stream settings and the model
  // cannot disagree.
  if (!StartFrames(setup, RateModelAtStart(setup.stream.rateControl), params.gopLength, params.bCount))
    return false;
  // Reset only once the stages have started; a failed start leaves the old header state in place.
  g.headers = venc::HeaderState{};
  return true;
}

void StopFramePath() { StopFrames(); }

DWORD EncodeFrameCommandRt(HANDLE /*handle*/, VideoEncodeRecord* record) {
  FrameState state = FrameStateInEffect();
  return TakeFrame(ParamsInEffect(), state, record);
}

DWORD FlushFrameCommand(HANDLE /*handle*/, VideoEncodeRecord* record) {
  FrameState state = FrameStateInEffect();
  return FlushFrames(ParamsInEffect(), state, record);
}

}  // namespace rtvenc
