// Writes one planned pack: pack header, the system header in the first
// pack, the packet, a padding packet filling the rest, and the end code in
// the last pack. Exactly cfg.packSize bytes.
#pragma once

#include <cstdint>

#include "scheduler.h"

namespace qzs {

// Stream identifiers of the packets.
inline constexpr uint8_t kVideoStreamId = 0xE0;
inline constexpr uint8_t kAudioStreamId = 0xC0;

void WritePack(const MuxConfig& cfg, const PackPlan& plan, const uint8_t* payload, uint8_t* out);

}  // namespace qzs
