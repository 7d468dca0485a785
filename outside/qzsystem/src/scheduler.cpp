/*
 * Decides pack by pack which stream sends next, how many bytes, and at what clock. Next prefers
 * the stream whose pending data decodes first, Packetize sizes the packet, Fits checks it against
 * the decoder's buffer, and Finish fills the plan and moves the state on. Progress is kept in the
 * caller's SchedState, so a copy of it can run a trial schedule. A caller repeats Next for as long
 * as it returns kPack.
 */
#include "scheduler.h"

#include <algorithm>

namespace qzs {

namespace {

constexpr uint32_t kPaddingPacketMin = 6;  // start code and length
constexpr uint32_t kEndCodeBytes = 4;

}  // namespace

// An estimate counts all data received, the other modes stop at the stream's send limit. A horizon
// can only lower the result.
uint64_t Scheduler::Limit(int i, Mode mode) const {
  const uint64_t limit = mode == Mode::kEstimate ? sb_[i]->End() : sb_[i]->sendLimit;
  return horizon_ ? std::min(limit, horizon_[i]) : limit;
}

// Decoding time of the unit that holds the next byte to send; with no units held, the time the
// buffer covers stands in.
int64_t Scheduler::Key(const SchedState& st, int i) const {
  const StreamBuffer& sb = *sb_[i];
  if (sb.UnitCount() > sb.UnitBase()) return sb.Unit(sb.UnitAt(st.s[i].sent, st.s[i].unit)).dts;
  return sb.covered;
}

// Sizes the next packet without changing the state. The STD buffer field goes into a stream's
// first packet only, and only the first unit starting in a packet is stamped.
Scheduler::Geometry Scheduler::Packetize(const SchedState& st, int i, uint64_t avail, bool endCode) const {
  const StreamBuffer& sb = *sb_[i];
  const SchedStream& ss = st.s[i];
  const bool stdBuffer = !ss.started;
  const uint32_t base = cfg_.packSize - cfg_.PackHeaderBytes() -
                        (st.systemHeader ? 0 : cfg_.SystemHeaderBytes()) - (endCode ? kEndCodeBytes : 0);
  Geometry g;
  g.room = base - cfg_.PacketHeaderBytes(stdBuffer, 0);
  g.payload = static_cast<uint32_t>(std::min<uint64_t>(g.room, avail));
  if (sb.UnitCount() == sb.UnitBase()) return g;
  // The first unit whose time stamp byte lies at or after the first byte.
  uint64_t u = sb.UnitAt(ss.sent, ss.unit);
  if (sb.Unit(u).stampAt < ss.sent) ++u;
  if (u >= sb.UnitCount() || sb.Unit(u).stampAt >= ss.sent + g.payload) return g;
  const AccessUnit& au = sb.Unit(u);
  // An unknown PTS reserves room for both stamps, the longer header.
  const int stamps = (!au.ptsKnown || au.pts != au.dts) ? 2 : 1;
  const uint32_t roomStamped = base - cfg_.PacketHeaderBytes(stdBuffer, stamps);
  const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(roomStamped, avail));
  g.room = roomStamped;
  g.payload = take;
  // Stamps shrink the payload, which can push out the very unit they belong to. If they cost 10
  // bytes and the room drops from 2000 to 1990, a unit starting at byte 1995 is no longer inside:
  // the packet carries 1990 bytes and 10 of stuffing, and the next packet stamps the unit.
  if (au.stampAt < ss.sent + take) {
    g.stamps = stamps;
    g.stampUnit = u;
  } else {
    // The time stamps would push the unit's start out of the packet: the
    // packet ends before it, its header stuffed to the same length.
    g.stuffing = cfg_.PacketHeaderBytes(stdBuffer, stamps) - cfg_.PacketHeaderBytes(stdBuffer, 0);
  }
  return g;
}

// Drops the units already decoded at the current clock, then counts the bytes sent from the first
// remaining unit on. With a 4096-byte buffer, that unit at 10000 and 12500 sent, 2500 are held:
// 1500 more fit, 2000 do not. The removal is kept in the state even when the answer is false.
bool Scheduler::Fits(SchedState& st, int i, uint32_t payload) const {
  const StreamBuffer& sb = *sb_[i];
  SchedStream& ss = st.s[i];
  if (ss.removed < sb.UnitBase()) ss.removed = sb.UnitBase();
  while (ss.removed < sb.UnitCount() && Dts27(st, i, ss.removed) <= st.clock) ++ss.removed;
  const uint64_t removedEnd = ss.removed < sb.UnitCount() ? sb.Unit(ss.removed).start : kUnknownOffset;
  const uint64_t held = ss.sent > removedEnd ? ss.sent - removedEnd : 0;
  return held + payload <= cfg_.bufferSize[i];
}

// Call only after Fits has refused the same payload: that brings `removed` up to date and keeps
// the subtraction below from wrapping.
int64_t Scheduler::FitTime(const SchedState& st, int i, uint32_t payload) const {
  const StreamBuffer& sb = *sb_[i];
  // Continuing the example in Fits, 12500 + 2000 - 4096 = 10404. With units at 10000, 10400 and
  // 10800, the first two must go, so the answer is the decoding time of the second.
  const SchedStream& ss = st.s[i];
  // Every unit that starts before `need` must have left the buffer.
  const uint64_t need = ss.sent + payload - cfg_.bufferSize[i];
  uint64_t j = std::max(ss.removed, sb.UnitBase());
  while (j < sb.UnitCount() && sb.Unit(j).start < need) ++j;
  if (j == std::max(ss.removed, sb.UnitBase())) return st.clock;
  return Dts27(st, i, j - 1);
}

void Scheduler::Finish(SchedState& st, PackPlan& plan, const Geometry& g, int i) const {
  const StreamBuffer& sb = *sb_[i];
  SchedStream& ss = st.s[i];
  plan = PackPlan{};
  plan.kind = PackPlan::kData;
  plan.stream = i;
  plan.from = ss.sent;
  plan.payload = g.payload;
  plan.stamps = g.stamps;
  if (g.stamps) {
    const AccessUnit& au = sb.Unit(g.stampUnit);
    plan.dts = st.delay90 + au.dts;
    plan.pts = au.ptsKnown ? st.delay90 + au.pts : plan.dts;
  }
  // The plan takes its flags and clock from the state before the lines below advance it.
  plan.stdBuffer = !ss.started;
  plan.systemHeader = !st.systemHeader;
  plan.clock = st.clock;
  plan.stuffing = g.stuffing;
  ss.sent += g.payload;
  ss.unit = sb.UnitCount() > sb.UnitBase() ? sb.UnitAt(ss.sent, ss.unit) : ss.unit;
  ss.started = true;
  st.systemHeader = true;
  st.clock += cfg_.packTicks;
  ++st.packs;
}

Scheduler::Step Scheduler::Next(SchedState& st, Mode mode, PackPlan& plan) const {
  const bool flushLike = mode == Mode::kFlush || mode == Mode::kEstimate;
  uint64_t avail[kStreamCount] = {};
  bool ended[kStreamCount] = {}, done[kStreamCount] = {};
  bool allDone = true;
  for (int i = 0; i < kStreamCount; ++i) {
    if (!cfg_.present[i]) {
      done[i] = true;
      continue;
    }
    const StreamBuffer& sb = *sb_[i];
    avail[i] = Limit(i, mode) - st.s[i].sent;
    // A stream cut short by a horizon has not ended, even if its data is complete.
    ended[i] = flushLike || (sb.complete && Limit(i, mode) == sb.End());
    done[i] = avail[i] == 0 && ended[i];
    allDone = allDone && done[i];
  }
  const uint32_t fixedBytes = cfg_.PackHeaderBytes();
  auto emptyPack = [&](bool endCode) {
    plan = PackPlan{};
    plan.kind = PackPlan::kPadding;
    plan.systemHeader = !st.systemHeader;
    plan.endCode = endCode;
    plan.clock = st.clock;
    plan.padding = cfg_.packSize - fixedBytes - (plan.systemHeader ? cfg_.SystemHeaderBytes() : 0) -
                   (endCode ? kEndCodeBytes : 0);
    st.systemHeader = true;
    st.endCode = st.endCode || endCode;
    st.clock += cfg_.packTicks;
    ++st.packs;
  };
  if (allDone) {
    // Reached when the last data pack had no room for the end code, or the data ran out before the
    // flush. With no pack written there is nothing to end.
    if (flushLike && !st.endCode && st.packs > 0) {
      emptyPack(true);
      return Step::kPack;
    }
    return Step::kDone;
  }

  int64_t key[kStreamCount] = {};
  for (int i = 0; i < kStreamCount; ++i) {
    if (cfg_.present[i]) key[i] = Key(st, i);
  }
  // The earlier decoding time goes first; a tie goes to video.
  const int order[kStreamCount] = {key[kAudio] < key[kVideo] ? kAudio : kVideo,
                                   key[kAudio] < key[kVideo] ? kVideo : kAudio};

  for (int attempt = 0; attempt < 2; ++attempt) {
    bool blocked = false;
    int64_t fitTime = INT64_MAX;
    for (int i : order) {
      if (done[i]) continue;
      bool othersDone = true;
      for (int j = 0; j < kStreamCount; ++j) othersDone = othersDone && (j == i || done[j]);
      // The last packet carries the end code when everything fits.
      const bool last = flushLike && othersDone;
      Geometry g = Packetize(st, i, avail[i], last);
      const bool endCode = last && g.payload == avail[i];
      // The end code's 4 bytes may keep the last data out. With 2000 bytes left and room for 1998
      // beside the code or 2002 without it, all 2000 go now and the code gets its own pack.
      if (last && !endCode) g = Packetize(st, i, avail[i], false);
      const bool full = g.payload == g.room && avail[i] >= g.room;
      // Ended streams may send a short packet, but forced output takes full ones only.
      const bool ready = full || (ended[i] && avail[i] > 0 && mode != Mode::kForced);
      if (ready) {
        if (Fits(st, i, g.payload)) {
          Finish(st, plan, g, i);
          if (endCode) {
            plan.endCode = true;
            st.endCode = true;
          }
          const uint32_t used = cfg_.PackHeaderBytes() + (plan.systemHeader ? cfg_.SystemHeaderBytes() : 0) +
                                cfg_.PacketHeaderBytes(plan.stdBuffer, plan.stamps) + plan.stuffing +
                                plan.payload + (endCode ? kEndCodeBytes : 0);
          const uint32_t left = cfg_.packSize - used;
          // A padding packet needs 6 bytes for its own header; a smaller gap, such as the 2 bytes
          // in the example above, is closed by header stuffing.
          if (left >= kPaddingPacketMin) {
            plan.padding = left;
          } else {
            plan.stuffing += left;
          }
          return Step::kPack;
        }
        blocked = true;
        fitTime = std::min(fitTime, FitTime(st, i, g.payload));
        continue;
      }
      // Not enough data: wait for it. Forced output waits for nothing.
      if (mode != Mode::kForced) return Step::kWait;
    }
    if (!blocked) return Step::kWait;
    // At a constant rate time passes only by sending, so a padding pack moves the clock until a
    // unit leaves the buffer.
    if (cfg_.constantRate) {
      emptyPack(false);
      return Step::kPack;
    }
    // Variable rate: the clock jumps to when a blocked stream fits.
    const int64_t target = -FloorDiv(-fitTime, cfg_.clockGrain) * cfg_.clockGrain;
    if (target <= st.clock) return Step::kWait;
    st.clock = target;
  }
  return Step::kWait;
}

}  // namespace qzs
