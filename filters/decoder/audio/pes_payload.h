// The audio payload of one input sample of the audio decoder filter: a PES
// packet (alone or after a pack header) of MPEG audio or of DVD linear PCM
// in private stream 1, or elementary-stream bytes. The packet syntax is
// read by the system-layer core (common/mpeg_system.h); this adds what the
// filter makes of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::audiodec {

// The 6 bytes of DVD linear PCM that follow the substream id.
struct LpcmHeader {
  uint32_t frames;           // number of frames
  uint32_t firstAccessUnit;  // first access unit pointer
  uint32_t emphasis, mute;
  uint32_t frameNumber;
  uint32_t quantisation;   // 0 16-bit, 1 20-bit, 2 24-bit
  uint32_t sampling;       // 0 48 kHz, other 96 kHz
  uint32_t channelsMinus1;
  uint32_t dynamicRange;
};
inline constexpr size_t kLpcmHeaderBytes = 6;

enum class PayloadKind : uint32_t {
  kElementary,  // no packet: the whole sample is payload
  kMpegAudio,   // an MPEG audio packet (stream 0xC0 to 0xC7)
  kLpcm,        // linear PCM (private stream 1, substream 0xA0 to 0xA7)
  kNone,        // a packet without usable payload: another stream or
                // substream (AC-3 among them), a header that runs past its
                // packet or the sample, or a length shorter than its header
};

struct AudioPayload {
  PayloadKind kind = PayloadKind::kNone;
  const uint8_t* data = nullptr;
  size_t length = 0;    // within the packet and within the sample
  uint8_t streamId = 0; // the stream id, or the substream id of linear PCM
  LpcmHeader lpcm{};    // kLpcm only
};

// The payload of the sample's n bytes at p (n > 0). Packets are read in the
// syntax they announce (MPEG-2 PES, or MPEG-1 packets); a pack header (with
// its stuffing) and a system header before the packet are passed over.
AudioPayload FindAudioPayload(const uint8_t* p, size_t n);

}  // namespace orv::audiodec
