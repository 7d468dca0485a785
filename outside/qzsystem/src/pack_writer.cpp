/*
 * Turns a planned pack into the bytes of an MPEG-1 or MPEG-2 system stream. WritePack passes one
 * Out cursor through the header, packet and padding writers in stream order, and each moves it on.
 * The sizes, time stamps and padding are settled beforehand in the plan, so the bytes written here
 * must agree with the header lengths that MuxConfig reports, or the pack misses its fixed size.
 */
#include "pack_writer.h"

#include <cassert>
#include <cstring>

namespace qzs {

namespace {

constexpr uint8_t kPackCode = 0xBA;
constexpr uint8_t kSystemHeaderCode = 0xBB;
constexpr uint8_t kPaddingCode = 0xBE;
constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kStuffingByte = 0xFF;

// Time stamp prefixes: PTS alone, PTS followed by DTS, the DTS.
constexpr uint8_t kPtsOnly = 0x2, kPtsWithDts = 0x3, kDtsPrefix = 0x1;
// MPEG-1 packet header byte when no time stamp follows.
constexpr uint8_t kNoStamps = 0x0F;

// STD buffer size fields: video counts 1024-byte units (scale 1), audio
// 128-byte units (scale 0).
constexpr uint32_t kVideoBufferUnit = 1024, kAudioBufferUnit = 128;

// At 90 kHz a 33-bit stamp wraps to 0 after about 26.5 hours.
constexpr uint64_t kStampMask = (uint64_t(1) << 33) - 1;

// Write cursor without a bounds check: the caller's buffer must hold the whole pack. Byte keeps
// the low 8 bits, so callers may shift a field down without masking its upper part.
struct Out {
  uint8_t* p;
  void Byte(uint32_t v) { *p++ = static_cast<uint8_t>(v); }
  void Code(uint8_t code) {
    Byte(0);
    Byte(0);
    Byte(1);
    Byte(code);
  }
  void Word(uint32_t v) {
    Byte(v >> 8);
    Byte(v);
  }
  void Fill(uint8_t v, uint32_t n) {
    std::memset(p, v, n);
    p += n;
  }
  // A 33-bit time stamp with its 4-bit prefix and three marker bits.
  void Stamp(uint8_t prefix, int64_t value) {
    // The mask also wraps a negative value into 33 bits. The bits are split 3, 8, 7, 8, 7: prefix
    // 2 with value 90000 gives 21 00 05 BF 21 in hex.
    uint64_t t = static_cast<uint64_t>(value) & kStampMask;
    Byte((prefix << 4) | ((t >> 29) & 0x0E) | 1);
    Byte(t >> 22);
    Byte(((t >> 14) & 0xFE) | 1);
    Byte(t >> 7);
    Byte(((t << 1) & 0xFE) | 1);
  }
};

// Rounds up, so the stated size is not below the real one: 46 * 1024 bytes of video give 0x602E,
// 4096 bytes of audio 0x4020. The unit count is not masked and must stay below 8192 to keep out of
// the flag bits.
uint32_t BufferField(int stream, uint32_t bytes) {
  // '01', the scale bit, 13 bits of size.
  if (stream == kVideo) return 0x4000 | 0x2000 | ((bytes + kVideoBufferUnit - 1) / kVideoBufferUnit);
  return 0x4000 | ((bytes + kAudioBufferUnit - 1) / kAudioBufferUnit);
}

void PackHeader(const MuxConfig& cfg, int64_t clock, Out& o) {
  o.Code(kPackCode);
  const uint32_t mux = cfg.rateField;
  if (cfg.mpeg2) {
    // MPEG-2 carries the 27 MHz clock as a 90 kHz base and a remainder; the MPEG-1 branch drops
    // the remainder. The clock must not be negative, or the remainder would wrap.
    const uint64_t base = static_cast<uint64_t>(clock / kTicks27PerTick90) & kStampMask;
    const uint32_t ext = static_cast<uint32_t>(clock % kTicks27PerTick90);
    o.Byte(0x40 | ((base >> 27) & 0x38) | 0x04 | ((base >> 28) & 0x03));
    o.Byte(base >> 20);
    o.Byte(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03));
    o.Byte(base >> 5);
    o.Byte(((base << 3) & 0xF8) | 0x04 | ((ext >> 7) & 0x03));
    o.Byte(((ext << 1) & 0xFE) | 1);
    o.Byte(mux >> 14);
    o.Byte(mux >> 6);
    o.Byte(((mux << 2) & 0xFC) | 0x03);
    o.Byte(0xF8);  // reserved bits, no pack stuffing
  } else {
    o.Stamp(0x2, clock / kTicks27PerTick90);
    o.Byte(0x80 | ((mux >> 15) & 0x7F));
    o.Byte(mux >> 7);
    o.Byte(((mux << 1) & 0xFE) | 1);
  }
}

void SystemHeader(const MuxConfig& cfg, Out& o) {
  o.Code(kSystemHeaderCode);
  const int streams = int(cfg.present[kVideo]) + int(cfg.present[kAudio]);
  // Counts the bytes after the length field: 6 fixed and 3 per stream, so 12 with both.
  o.Word(6 + 3 * streams);
  const uint32_t rate = cfg.rateField;
  o.Byte(0x80 | ((rate >> 15) & 0x7F));
  o.Byte(rate >> 7);
  o.Byte(((rate << 1) & 0xFE) | 1);
  // audio_bound, fixed_flag, CSPS_flag
  o.Byte((cfg.present[kAudio] ? 1 : 0) << 2 | (cfg.constantRate ? 2 : 0) | (cfg.constrained ? 1 : 0));
  // the two lock flags, a marker, video_bound
  const uint32_t locks = cfg.constantRate ? 0xC0 : 0x00;
  o.Byte(locks | 0x20 | (cfg.present[kVideo] ? 1 : 0));
  o.Byte(cfg.mpeg2 ? 0x7F : 0xFF);  // packet_rate_restriction off / reserved
  for (int i : {kVideo, kAudio}) {
    if (!cfg.present[i]) continue;
    o.Byte(i == kVideo ? kVideoStreamId : kAudioStreamId);
    uint32_t field = BufferField(i, cfg.bufferSize[i]);
    // Entries here begin with '11' where the packet field has '01', so the top two bits are
    // replaced: 0x602E goes out as E0 2E.
    o.Byte(0xC0 | ((field >> 8) & 0x3F));
    o.Byte(field);
  }
}

void Packet(const MuxConfig& cfg, const PackPlan& plan, const uint8_t* payload, Out& o) {
  o.Code(plan.stream == kVideo ? kVideoStreamId : kAudioStreamId);
  const uint32_t header = static_cast<uint32_t>(cfg.PacketHeaderBytes(plan.stdBuffer, plan.stamps)) + plan.stuffing;
  // The start code and the length field itself, 6 bytes, are not counted.
  o.Word(header - 6 + plan.payload);
  const uint8_t ptsPrefix = plan.stamps == 2 ? kPtsWithDts : kPtsOnly;
  if (cfg.mpeg2) {
    o.Byte(0x80 | (cfg.copyright ? 0x02 : 0) | (cfg.original ? 0x01 : 0));
    o.Byte((plan.stamps == 2 ? 0xC0 : plan.stamps == 1 ? 0x80 : 0) | (plan.stdBuffer ? 0x01 : 0));
    // Counts the optional fields and the stuffing after the 9 fixed bytes; it must fit one byte.
    o.Byte(header - 9);
    if (plan.stamps) o.Stamp(ptsPrefix, plan.pts);
    if (plan.stamps == 2) o.Stamp(kDtsPrefix, plan.dts);
    if (plan.stdBuffer) {
      o.Byte(0x1E);  // P-STD_buffer_flag, reserved bits
      o.Word(BufferField(plan.stream, cfg.bufferSize[plan.stream]));
    }
    o.Fill(kStuffingByte, plan.stuffing);
  } else {
    // MPEG-1 wants the stuffing ahead of the optional fields, MPEG-2 behind them.
    o.Fill(kStuffingByte, plan.stuffing);
    if (plan.stdBuffer) o.Word(BufferField(plan.stream, cfg.bufferSize[plan.stream]));
    if (plan.stamps) {
      o.Stamp(ptsPrefix, plan.pts);
      if (plan.stamps == 2) o.Stamp(kDtsPrefix, plan.dts);
    } else {
      o.Byte(kNoStamps);
    }
  }
  std::memcpy(o.p, payload, plan.payload);
  o.p += plan.payload;
}

}  // namespace

void WritePack(const MuxConfig& cfg, const PackPlan& plan, const uint8_t* payload, uint8_t* out) {
  Out o{out};
  PackHeader(cfg, plan.clock, o);
  if (plan.systemHeader) SystemHeader(cfg, o);
  if (plan.kind == PackPlan::kData) Packet(cfg, plan, payload, o);
  if (plan.padding) {
    o.Code(kPaddingCode);
    // The planned padding includes these 6 header bytes, so a value from 1 to 5 would wrap.
    o.Word(plan.padding - 6);
    o.Fill(kStuffingByte, plan.padding - 6);
  }
  if (plan.endCode) o.Code(kEndCode);
  assert(o.p == out + cfg.packSize);
}

}  // namespace qzs
