/*
 * Finds the audio bytes inside one input sample without copying them. FindAudioPayload steps over
 * a pack header and an optional system header, and PacketPayload then picks MPEG audio or linear
 * PCM out of the packet. The result points into the caller's sample and lives no longer than it
 * does. It starts as kNone and gets another kind only after the checks on stream and bounds have
 * passed.
 */
#include "filters/decoder/audio/pes_payload.h"

#include "common/mpeg_system.h"

namespace orv::audiodec {

namespace {

constexpr uint8_t kLastPlainAudioStream = 0xC7;
constexpr uint8_t kFirstLpcmSubstream = 0xA0, kLastLpcmSubstream = 0xA7;

bool IsPlainAudioStream(uint8_t code) {
  return code >= mpeg::kFirstAudioStreamCode && code <= kLastPlainAudioStream;
}

// The caller has checked that six bytes are there. A fifth byte of 0x91 reads as quantisation 2,
// sampling 1 and channelsMinus1 1: 24-bit, 96 kHz, stereo.
LpcmHeader ReadLpcmHeader(const uint8_t* b) {
  LpcmHeader h;
  h.frames = b[0];
  h.firstAccessUnit = uint32_t(b[1]) << 8 | b[2];
  h.emphasis = b[3] >> 7;
  h.mute = (b[3] >> 6) & 1;
  h.frameNumber = b[3] & 0x1F;
  h.quantisation = b[4] >> 6;
  h.sampling = (b[4] >> 4) & 3;
  h.channelsMinus1 = b[4] & 7;
  h.dynamicRange = b[5];
  return h;
}

// The payload of the PES packet at p (n bytes of the sample from p).
AudioPayload PacketPayload(const uint8_t* p, size_t n) {
  AudioPayload out;
  mpeg::PesHeader pes;
  if (!mpeg::ReadPesHeader(p, n, mpeg::PesSyntaxOf(p, n), &pes)) return out;
  // The packet's own length bounds its header and payload, and so do the
  // bytes the sample holds.
  const size_t end = pes.bytes < n ? pes.bytes : n;
  if (!pes.complete || pes.payload > end) return out;
  out.streamId = pes.code;
  if (IsPlainAudioStream(pes.code)) {
    out.kind = PayloadKind::kMpegAudio;
    out.data = p + pes.payload;
    out.length = end - pes.payload;
    return out;
  }
  // The substream id and the six header bytes must fit: with the payload at offset 14, the packet
  // has to reach at least offset 21. Ending exactly there gives linear PCM of length 0.
  if (pes.code != mpeg::kPrivateStream1Code || pes.payload + 1 + kLpcmHeaderBytes > end) return out;
  const uint8_t substream = p[pes.payload];
  if (substream < kFirstLpcmSubstream || substream > kLastLpcmSubstream) return out;
  out.kind = PayloadKind::kLpcm;
  out.streamId = substream;
  out.lpcm = ReadLpcmHeader(p + pes.payload + 1);
  const size_t start = pes.payload + 1 + kLpcmHeaderBytes;
  out.data = p + start;
  out.length = end - start;
  return out;
}

}  // namespace

AudioPayload FindAudioPayload(const uint8_t* p, size_t n) {
  if (n >= 4 && mpeg::IsStartCodePrefix(p, n)) {
    const uint8_t code = p[3];
    if (code == mpeg::kPackStartCode) {
      mpeg::PackHeader pack;
      // Once a pack start code is seen, a bad header or a missing packet gives kNone; the sample
      // is not retried as elementary bytes, which would feed headers to the decoder.
      if (mpeg::ReadPackHeader(p, n, &pack) != mpeg::kHeaderRead) return {};
      size_t at = pack.bytes;
      mpeg::SystemHeader system;
      if (mpeg::IsStartCodePrefix(p + at, n - at) && p[at + 3] == mpeg::kSystemHeaderStartCode) {
        if (mpeg::ReadSystemHeader(p + at, n - at, &system) != mpeg::kHeaderRead) return {};
        at += system.bytes;
      }
      if (!mpeg::IsStartCodePrefix(p + at, n - at)) return {};
      return PacketPayload(p + at, n - at);
    }
    // Any other start code directly at the front falls through and the sample counts as
    // elementary, whereas the same code behind a pack header ends as kNone in PacketPayload.
    if (code == mpeg::kPrivateStream1Code || IsPlainAudioStream(code)) return PacketPayload(p, n);
  }
  AudioPayload out;
  out.kind = PayloadKind::kElementary;
  out.data = p;
  out.length = n;
  return out;
}

}  // namespace orv::audiodec
