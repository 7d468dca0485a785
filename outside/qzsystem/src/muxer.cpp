#include "muxer.h"

#include <algorithm>
#include <new>

#include "pack_writer.h"

namespace qzs {

namespace {

constexpr DWORD kVariableRateWord = 0x7FFFFFFF;  // the front end's "variable"
constexpr DWORD kVariableRateWritten = 15482880;
constexpr DWORD kRateUnit = 400;                 // mux_rate counts 50 bytes/s
constexpr DWORD kMaxRateField = (1u << 22) - 1;
constexpr DWORD kPackSizes[] = {2048, 2324};
constexpr DWORD kMaxPictureSize = 4095;
constexpr DWORD kLastRateCode = 8;
constexpr DWORD kLastFrequency = 2, kLastMode = 3, kLastLayer = 3;

constexpr uint32_t kBufferStep = 1024;
constexpr uint32_t kVideoBufferMargin = 8 * 1024;     // above the VBV buffer
constexpr uint32_t kProgramVideoBuffer = 232 * 1024;  // before the stream tells its VBV

// Before the first pack each stream gathers this much (unless it ends, or
// output is forced), so that the start-up lead is measured on real data:
// the units that begin within it, whatever else has come.
constexpr int64_t kStartWindow90 = kTicks90PerSecond / 2;
// The start-up lead is searched to a millisecond, up to the time it takes
// to send the data measured and this many packs more: a unit still late
// then waits for its buffer, not for time, and no lead brings it in time.
constexpr int64_t kLeadPrecision27 = kTicks27PerSecond / 1000;
constexpr int64_t kLeadGuardPacks = 4;
constexpr int kMaxForcedRounds = 16;
// The pause answers come once one stream covers this much more than the
// other.
constexpr int64_t kPauseLead90 = kTicks90PerSecond;
// The flush gives the waiting pictures decoding times at most this far
// beyond the last one known.
constexpr int64_t kFlushTail27 = kTicks27PerSecond / 4;

DWORD WrittenRate(DWORD rate) { return rate == kVariableRateWord ? kVariableRateWritten : rate; }

}  // namespace

int Muxer::OpenStream(DWORD code) {
  if (state_ != State::kOpen) return -1;
  int i = code == QZS_STREAM_VIDEO ? kVideo : code == QZS_STREAM_AUDIO ? kAudio : -1;
  if (i < 0 || open_[i]) return -1;
  open_[i] = true;
  formatSet_[i] = false;
  return i;
}

LONG Muxer::CloseStream(int i) {
  if (state_ != State::kOpen) return QZS_WRONG_STATE;
  open_[i] = false;
  formatSet_[i] = false;
  return QZS_OK;
}

LONG Muxer::SetFormat(int i, const void* format) {
  if (!format) return QZS_NULL_POINTER;
  if (state_ != State::kOpen) return QZS_WRONG_STATE;
  if (i == kVideo) {
    const auto& f = *static_cast<const SystemVideoFormat*>(format);
    if (f.width == 0 || f.width > kMaxPictureSize || f.height == 0 || f.height > kMaxPictureSize ||
        f.pictureRate == 0 || f.pictureRate > kLastRateCode || f.bitRate == 0)
      return QZS_NOT_SUPPORTED;
    videoFormat_ = f;
  } else {
    const auto& f = *static_cast<const SystemAudioFormat*>(format);
    if (f.layer == 0 || f.layer > kLastLayer || f.samplingFrequency > kLastFrequency || f.bitRate == 0 ||
        f.mode > kLastMode)
      return QZS_NOT_SUPPORTED;
    audioFormat_ = f;
  }
  formatSet_[i] = true;
  return QZS_OK;
}

LONG Muxer::GetFormat(int i, void* format) const {
  if (!format) return QZS_NULL_POINTER;
  if (!formatSet_[i]) return QZS_WRONG_STATE;
  if (i == kVideo) {
    *static_cast<SystemVideoFormat*>(format) = videoFormat_;
  } else {
    *static_cast<SystemAudioFormat*>(format) = audioFormat_;
  }
  return QZS_OK;
}

LONG Muxer::Query(const SystemParamSet& set) const {
  if (std::find(std::begin(kPackSizes), std::end(kPackSizes), set.packSize) == std::end(kPackSizes))
    return QZS_NOT_SUPPORTED;
  if (set.variableRate > 1 || set.copyright > 1 || set.original > 1) return QZS_NOT_SUPPORTED;
  const DWORD rate = WrittenRate(set.variableRate ? set.headerBitRate : set.bitRate);
  if (set.bitRate == 0 || rate == 0 || (rate + kRateUnit - 1) / kRateUnit > kMaxRateField)
    return QZS_NOT_SUPPORTED;
  return QZS_OK;
}

LONG Muxer::SetParam(const SystemParamSet& set) {
  if (state_ != State::kOpen) return QZS_WRONG_STATE;
  LONG r = Query(set);
  if (r != QZS_OK) return r;
  param_ = set;
  paramSet_ = true;
  return QZS_OK;
}

LONG Muxer::GetParam(SystemParamSet& set) const {
  if (!paramSet_) return QZS_WRONG_STATE;
  set = param_;
  return QZS_OK;
}

LONG Muxer::Begin(const SystemBeginWord* beginWord) {
  if (!beginWord) return QZS_NULL_POINTER;
  if (state_ != State::kOpen || !paramSet_) return QZS_WRONG_STATE;
  if (!open_[kVideo] && !open_[kAudio]) return QZS_WRONG_STATE;
  for (int i = 0; i < kStreamCount; ++i) {
    if (open_[i] && !formatSet_[i]) return QZS_WRONG_STATE;
  }
  MuxConfig cfg;
  cfg.mpeg2 = mpeg2_;
  cfg.packSize = param_.packSize;
  const bool sector = param_.packSize == kPackSizes[1];
  cfg.constrained = !mpeg2_ && sector;
  // Variable rate sends packs back to back at the header rate and lets the
  // clock jump; sector-sized packs keep a constant sector rate either way.
  const DWORD rate = WrittenRate(param_.variableRate ? param_.headerBitRate : param_.bitRate);
  cfg.constantRate = param_.variableRate == 0 || sector;
  cfg.rateField = (rate + kRateUnit - 1) / kRateUnit;
  const int64_t bits = int64_t(cfg.packSize) * 8;
  if (mpeg2_) {
    cfg.clockGrain = 1;
    cfg.packTicks = (bits * kTicks27PerSecond + rate - 1) / rate;
  } else {
    cfg.clockGrain = kTicks27PerTick90;
    cfg.packTicks = (bits * kTicks90PerSecond + rate - 1) / rate * kTicks27PerTick90;
  }
  cfg.copyright = param_.copyright != 0;
  cfg.original = param_.original != 0;
  for (int i = 0; i < kStreamCount; ++i) cfg.present[i] = open_[i];
  try {
    for (auto& sb : sb_) sb = StreamBuffer{};
    video_ = VideoEs{};
    audio_ = AudioEs{};
    audio_.Expect(audioFormat_.layer, audioFormat_.samplingFrequency);
    sb_[kVideo].covered = video_.FirstDts();
  } catch (const std::bad_alloc&) {
    return QZS_NO_MEMORY;
  }
  cfg_ = cfg;
  st_ = SchedState{};
  room_ = 0;
  refused_[kVideo] = refused_[kAudio] = false;
  exact_ = Held{};
  beginWord_ = beginWord;
  state_ = State::kBegun;
  return QZS_OK;
}

Scheduler Muxer::MakeScheduler(const MuxConfig& cfg, const uint64_t* horizon) const {
  const StreamBuffer* streams[kStreamCount] = {&sb_[kVideo], &sb_[kAudio]};
  return Scheduler(cfg, streams, horizon);
}

Muxer::Snapshot Muxer::Save() const {
  return Snapshot{video_, audio_, {sb_[kVideo].Save(), sb_[kAudio].Save()}, st_};
}

void Muxer::Restore(const Snapshot& s) {
  for (int i = 0; i < kStreamCount; ++i) sb_[i].Restore(s.marks[i]);
  video_ = s.video;
  audio_ = s.audio;
  video_.Unresolve(sb_[kVideo]);
  st_ = s.st;
}

void Muxer::SetBufferSizes(MuxConfig& cfg) const {
  cfg.bufferSize[kAudio] = kAudioBuffer;
  uint32_t video;
  if (cfg.constrained) {
    video = kConstrainedVideoBuffer;
  } else if (video_.Synced()) {
    uint32_t vbv = (video_.sequence().vbvBytes + kBufferStep - 1) / kBufferStep * kBufferStep;
    video = std::max(kConstrainedVideoBuffer, vbv + kVideoBufferMargin);
  } else {
    video = mpeg2_ ? kProgramVideoBuffer : kConstrainedVideoBuffer;
  }
  cfg.bufferSize[kVideo] = video;
}

bool Muxer::StartHorizon(uint64_t horizon[kStreamCount]) const {
  for (int i = 0; i < kStreamCount; ++i) {
    horizon[i] = 0;
    if (!cfg_.present[i]) continue;
    const StreamBuffer& sb = sb_[i];
    if (sb.complete && sb.sendLimit == sb.End()) {
      horizon[i] = sb.End();
      continue;
    }
    // The start of the first unit decoded after the window, once every
    // byte before it may be written.
    const int64_t end = (i == kVideo ? video_.FirstDts() : 0) + kStartWindow90;
    uint64_t u = sb.UnitBase();
    while (u < sb.UnitCount() && sb.Unit(u).dts < end) ++u;
    if (u == sb.UnitCount() || sb.sendLimit < sb.Unit(u).start) return false;
    horizon[i] = sb.Unit(u).start;
  }
  return true;
}

bool Muxer::Late(const MuxConfig& cfg, SchedState st, Mode mode, const uint64_t* horizon) const {
  const Scheduler sched = MakeScheduler(cfg, horizon);
  uint64_t hint[kStreamCount] = {sb_[kVideo].UnitBase(), sb_[kAudio].UnitBase()};
  PackPlan plan;
  for (;;) {
    if (sched.Next(st, mode, plan) != Scheduler::Step::kPack) return false;
    if (plan.kind != PackPlan::kData) continue;
    const int i = plan.stream;
    const StreamBuffer& sb = sb_[i];
    const int64_t arrival = plan.clock + cfg.packTicks;
    const uint64_t to = plan.from + plan.payload;
    for (uint64_t u = sb.UnitAt(plan.from, hint[i]); u < sb.UnitCount(); ++u) {
      hint[i] = u;
      const uint64_t end = sb.UnitEnd(u);
      if (end == kUnknownOffset || end > to) break;
      if (end > plan.from && sched.Dts27(st, i, u) < arrival) return true;
    }
  }
}

int64_t Muxer::LeadFloor(const MuxConfig& cfg) const {
  // From the first pack to the first presentation: a pack, and for video
  // one frame and the start-up delay of its VBV model: the first picture's
  // vbv_delay, or without one (variable rate) the time to fill the VBV
  // buffer at the sequence's bit rate.
  if (!cfg.present[kVideo] || !video_.Synced()) return cfg.packTicks;
  const int64_t frame27 = -video_.FirstDts() * kTicks27PerTick90;
  int64_t vbv27 = 0;
  if (video_.FirstVbvDelay() >= 0) {
    vbv27 = video_.FirstVbvDelay() * kTicks27PerTick90;
  } else if (video_.sequence().bitRate > 0) {
    const int64_t bytes = std::min<int64_t>(video_.sequence().vbvBytes, cfg.bufferSize[kVideo]);
    vbv27 = bytes * 8 * kTicks27PerSecond / video_.sequence().bitRate;
  }
  return frame27 + std::max(cfg.packTicks, vbv27);
}

void Muxer::Form(SchedState& st, MuxConfig& cfg, Mode mode, const uint64_t* horizon) const {
  SetBufferSizes(cfg);
  DWORD ms = *beginWord_;
  if (ms == 0) ms = QZS_DEFAULT_START_DELAY;
  ms = std::min<DWORD>(ms, QZS_MAX_START_DELAY);
  int64_t delay90 = int64_t(ms) * (kTicks90PerSecond / 1000);

  int64_t lead = LeadFloor(cfg);
  auto trial = [&](int64_t l) {
    SchedState t = st;
    t.formed = true;
    t.delay90 = 0;
    t.clock = FloorDiv(-l, cfg.clockGrain) * cfg.clockGrain;
    return Late(cfg, t, mode, horizon);
  };
  // The most that helps: the floor and the time to send the data measured.
  const uint64_t minPayload = cfg.packSize - cfg.PackHeaderBytes() - cfg.SystemHeaderBytes() -
                              cfg.PacketHeaderBytes(true, 2);
  uint64_t bytes = 0;
  for (int i = 0; i < kStreamCount; ++i) {
    if (cfg.present[i]) bytes += (horizon ? horizon[i] : sb_[i].End()) - st.s[i].sent;
  }
  const int64_t most = lead + int64_t((bytes + minPayload - 1) / minPayload + kLeadGuardPacks) * cfg.packTicks;
  if (trial(lead)) {
    // Double until in time, then narrow down.
    int64_t low = lead, high = lead * 2;
    while (high < most && trial(high)) {
      low = high;
      high *= 2;
    }
    high = std::min(high, most);
    while (high - low > kLeadPrecision27) {
      int64_t mid = low + (high - low) / 2;
      if (trial(mid)) {
        low = mid;
      } else {
        high = mid;
      }
    }
    lead = high;
  }
  // No clock before zero: the start delay grows to the lead.
  delay90 = std::max(delay90, -FloorDiv(-lead, kTicks27PerTick90));
  st.formed = true;
  st.delay90 = delay90;
  st.clock = FloorDiv(delay90 * kTicks27PerTick90 - lead, cfg.clockGrain) * cfg.clockGrain;
}

bool Muxer::Emit(Mode mode, uint8_t* out, uint32_t capacity, uint32_t& pos, uint64_t maxPacks) {
  const Scheduler sched = MakeScheduler(cfg_);
  for (uint64_t n = 0; n < maxPacks;) {
    if (!st_.formed) {
      if (mode == Mode::kNormal) {
        uint64_t horizon[kStreamCount];
        if (!StartHorizon(horizon)) return true;
        Form(st_, cfg_, mode, horizon);
      } else {
        Form(st_, cfg_, mode, nullptr);
      }
    }
    SchedState next = st_;
    PackPlan plan;
    if (sched.Next(next, mode, plan) != Scheduler::Step::kPack) return true;
    if (uint64_t(pos) + cfg_.packSize > capacity) return false;
    const uint8_t* payload = plan.kind == PackPlan::kData ? sb_[plan.stream].At(plan.from) : nullptr;
    WritePack(cfg_, plan, payload, out + pos);
    pos += cfg_.packSize;
    st_ = next;
    ++n;
  }
  return true;
}

Muxer::Held Muxer::HeldNow() const {
  Held h;
  for (int i = 0; i < kStreamCount; ++i) {
    if (!cfg_.present[i]) continue;
    h.bytes += sb_[i].End() - st_.s[i].sent;
    h.last = std::max(h.last, sb_[i].covered);
  }
  h.formed = st_.formed;
  return h;
}

uint64_t Muxer::FlushBound() const {
  const uint32_t pack = cfg_.packSize;
  const uint32_t minPayload = pack - cfg_.PackHeaderBytes() - cfg_.SystemHeaderBytes() -
                              cfg_.PacketHeaderBytes(true, 2) - 4;
  const Held now = HeldNow();
  if (exact_.size && exact_.formed == now.formed) {
    // The size measured last, grown by what came since: the packs for the
    // new bytes and, at a constant rate, the time they add. Packs written
    // since only made it smaller.
    uint64_t packs = 2 + (now.bytes > exact_.bytes ? (now.bytes - exact_.bytes + minPayload - 1) / minPayload : 0);
    if (cfg_.constantRate && now.last > exact_.last)
      packs += uint64_t((now.last - exact_.last) * kTicks27PerTick90 / cfg_.packTicks) + 1;
    return exact_.size + packs * pack;
  }
  uint64_t packs = 2;
  int64_t last = INT64_MIN, first = INT64_MAX;
  for (int i = 0; i < kStreamCount; ++i) {
    if (!cfg_.present[i]) continue;
    packs += (sb_[i].End() - st_.s[i].sent + minPayload - 1) / minPayload + 1;
    last = std::max(last, sb_[i].covered);
    first = std::min(first, i == kVideo ? video_.FirstDts() : int64_t(0));
  }
  if (!cfg_.constantRate) return packs * pack;
  // Padding packs come only while a buffer waits for a decoding time: up to
  // the last one known, and a little more for the pictures the flush
  // completes.
  int64_t span27;
  if (st_.formed) {
    span27 = (st_.delay90 + last) * kTicks27PerTick90 + kFlushTail27 - st_.clock;
  } else {
    MuxConfig cfg = cfg_;
    SetBufferSizes(cfg);
    // The lead search may add to the floor what the data takes to send.
    const int64_t lead27 = LeadFloor(cfg) + int64_t(packs) * cfg_.packTicks;
    span27 = (last - first) * kTicks27PerTick90 + kFlushTail27 + lead27;
  }
  packs += uint64_t(std::max<int64_t>(span27, 0) / cfg_.packTicks) + 1;
  return packs * pack;
}

uint64_t Muxer::FlushSize() {
  exact_ = HeldNow();
  exact_.size = 0;
  SchedState st = st_;
  MuxConfig cfg = cfg_;
  if (!st.formed) Form(st, cfg, Mode::kEstimate, nullptr);
  const Scheduler sched = MakeScheduler(cfg);
  PackPlan plan;
  uint64_t packs = 1;  // a pack more for time stamps the data not yet parsed may need
  while (sched.Next(st, Mode::kEstimate, plan) == Scheduler::Step::kPack) ++packs;
  exact_.size = packs * cfg.packSize;
  return exact_.size;
}

LONG Muxer::LeadAnswer() const {
  if (!cfg_.present[kVideo] || !cfg_.present[kAudio]) return QZS_OK;
  const int64_t video = sb_[kVideo].covered, audio = sb_[kAudio].covered;
  if (!sb_[kVideo].complete && audio - video > kPauseLead90) return QZS_PAUSE_AUDIO;
  if (video - audio > kPauseLead90) return QZS_PAUSE_VIDEO;
  return QZS_OK;
}

void Muxer::ReleaseWritten() {
  for (int i = 0; i < kStreamCount; ++i) {
    if (!cfg_.present[i]) continue;
    sb_[i].Release(st_.s[i].sent);
    sb_[i].ReleaseUnits(std::min(st_.s[i].removed, st_.s[i].unit));
  }
}

bool Muxer::MakeRoom(uint8_t* out, uint32_t capacity, uint32_t& pos, uint64_t room, uint64_t packs) {
  const uint64_t first = pos;
  for (int round = 0; round < kMaxForcedRounds; ++round) {
    if (FlushBound() <= room) return true;
    const uint64_t need = FlushSize();
    if (need <= room) return true;
    const uint64_t left = packs - (pos - first) / cfg_.packSize;
    if (left == 0) return true;
    const uint32_t before = pos;
    const uint64_t n = std::min(left, (need - room + cfg_.packSize - 1) / cfg_.packSize);
    if (!Emit(Mode::kForced, out, capacity, pos, n)) return false;
    // Nothing more can go out before more data comes: kept as it is.
    if (pos == before) return true;
  }
  return true;
}

LONG Muxer::Encode(int i, const uint8_t* data, uint32_t bytes, uint8_t* out, uint32_t capacity,
                   uint32_t& written) {
  written = 0;
  if (state_ != State::kBegun) return QZS_WRONG_STATE;
  const Snapshot snap = Save();
  const uint64_t room = std::max<uint64_t>(room_, capacity);
  const bool retry = refused_[i];
  refused_[i] = false;
  uint32_t pos = 0;
  // Takes the block and writes the packs the schedule allows, as far as
  // this call's output goes; then, when what is kept back would no longer
  // fit the largest output given (so the flush would not fit it), forces
  // the oldest data out.
  enum class Taken { kFits, kNoRoom, kBadStream };
  auto take = [&]() {
    const bool parsed = i == kVideo ? video_.Take(sb_[kVideo], data, bytes) : audio_.Take(sb_[kAudio], data, bytes);
    sb_[i].taken += bytes;
    if (!parsed) {
      Restore(snap);
      return Taken::kBadStream;
    }
    Emit(Mode::kNormal, out, capacity, pos);
    return !bytes || MakeRoom(out, capacity, pos, room) ? Taken::kFits : Taken::kNoRoom;
  };
  try {
    const Taken taken = take();
    if (taken == Taken::kBadStream) return QZS_STREAM_ERROR;
    if (taken == Taken::kNoRoom && !retry) {
      // Not taken: what is held goes out as far as this call's output
      // goes, so that the next call with this room takes the block.
      Restore(snap);
      pos = 0;
      Emit(Mode::kNormal, out, capacity, pos);
      MakeRoom(out, capacity, pos, 0, capacity / cfg_.packSize);
      if (pos > 0) {
        room_ = room;
        refused_[i] = true;
        ReleaseWritten();
        written = pos;
        return i == kVideo ? QZS_VIDEO_NOT_TAKEN : QZS_AUDIO_NOT_TAKEN;
      }
      // Nothing held can go: a refusal would change nothing, so the block
      // is taken and what it brings goes out over the calls to come.
      take();
    }
    room_ = room;
    ReleaseWritten();
    written = pos;
  } catch (const std::bad_alloc&) {
    Restore(snap);
    return QZS_NO_MEMORY;
  }
  return LeadAnswer();
}

LONG Muxer::Flush(uint8_t* out, uint32_t capacity, uint32_t& written) {
  written = 0;
  if (state_ != State::kBegun) return QZS_WRONG_STATE;
  const Snapshot snap = Save();
  if (cfg_.present[kVideo]) video_.Finish(sb_[kVideo]);
  if (cfg_.present[kAudio]) audio_.Finish(sb_[kAudio]);
  uint32_t pos = 0;
  if (!Emit(Mode::kFlush, out, capacity, pos)) {
    // Never a cut stream: the caller may flush again with more room.
    Restore(snap);
    return QZS_STREAM_ERROR;
  }
  ReleaseWritten();
  state_ = State::kFlushed;
  written = pos;
  return QZS_OK;
}

LONG Muxer::End() {
  if (state_ == State::kOpen) return QZS_WRONG_STATE;
  for (auto& sb : sb_) sb = StreamBuffer{};
  state_ = State::kOpen;
  beginWord_ = nullptr;
  return QZS_OK;
}

void Muxer::Status(SystemEncodeStatus& s) const {
  s = SystemEncodeStatus{};
  s.state = state_ == State::kOpen ? QZS_STATE_OPEN : state_ == State::kBegun ? QZS_STATE_BEGUN : QZS_STATE_FLUSHED;
  s.streams = (open_[kVideo] ? 1u : 0u) | (open_[kAudio] ? 2u : 0u);
  s.packSize = paramSet_ ? param_.packSize : 0;
  if (state_ == State::kOpen) return;
  s.startDelay = st_.formed ? static_cast<DWORD>(st_.delay90 / (kTicks90PerSecond / 1000)) : 0;
  s.packs = st_.packs;
  s.videoBytes = sb_[kVideo].taken;
  s.audioBytes = sb_[kAudio].taken;
  s.videoHeld = sb_[kVideo].End() - st_.s[kVideo].sent;
  s.audioHeld = sb_[kAudio].End() - st_.s[kAudio].sent;
  s.pictures = static_cast<DWORD>(sb_[kVideo].UnitCount());
  s.audioFrames = static_cast<DWORD>(sb_[kAudio].UnitCount());
}

}  // namespace qzs
