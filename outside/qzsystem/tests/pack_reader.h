// Test-side reader of system and program streams: walks the packs of a
// multiplexed file, checks their syntax, collects each stream's payload and
// time stamps, and runs an STD buffer model over the schedule. It shares no
// code with the multiplexer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace muxtest {

struct ReadPacket {
  uint8_t id = 0;
  size_t offset = 0;         // file offset of its start code
  size_t payloadOffset = 0;  // file offset of its payload
  size_t payloadSize = 0;
  size_t esOffset = 0;       // offset of the payload in the stream's data
  bool hasPts = false, hasDts = false;
  int64_t pts = 0, dts = 0;  // 90 kHz
  int stdScale = -1;         // -1: no STD buffer field
  uint32_t stdBytes = 0;
  bool copyright = false, original = false;  // program streams
};

struct ReadPack {
  size_t offset = 0;
  bool mpeg2 = false;
  int64_t scr27 = 0;     // 27 MHz (MPEG-1: the 90 kHz value x 300)
  uint32_t muxRate = 0;  // 50-byte/s units
  bool systemHeader = false;
  std::vector<ReadPacket> packets;
  size_t padding = 0;    // bytes of padding packets
  bool endCode = false;
};

struct SystemHeaderInfo {
  uint32_t rateBound = 0;
  int audioBound = 0, videoBound = 0;
  bool fixed = false, csps = false, audioLock = false, videoLock = false;
  std::map<uint8_t, uint32_t> bufferBound;  // bytes, by stream id
};

struct ReadStream {
  std::vector<ReadPack> packs;
  SystemHeaderInfo system;
  std::vector<uint8_t> video, audio;  // payloads of 0xE0 and 0xC0, in order
  std::vector<std::string> problems;  // syntax faults, empty when sound

  // Packets of one stream in order.
  std::vector<const ReadPacket*> Packets(uint8_t id) const;
};

// Reads a file made of packs of `packSize` bytes.
ReadStream ReadPacks(std::span<const uint8_t> file, size_t packSize);

// Reads the packs, and fails the running test unless they are sound and
// carry exactly the bytes of `video` and `audio`, each once.
ReadStream ReadWhole(std::span<const uint8_t> file, size_t packSize, std::span<const uint8_t> video,
                     std::span<const uint8_t> audio);

// Access units of the test-side elementary stream splitters.
struct EsUnit {
  size_t start = 0;    // first byte (headers before a picture included)
  size_t stampAt = 0;  // picture start code / frame header
  size_t end = 0;
  char type = '?';     // 'I', 'P', 'B' for pictures; 'A' audio
};
std::vector<EsUnit> SplitVideo(std::span<const uint8_t> es);
std::vector<EsUnit> SplitAudio(std::span<const uint8_t> es);

// Decoding time of every unit: the packet time stamps where a unit begins
// in a stamped packet, and in between the previous one plus `period90`
// (a picture or frame duration in 90 kHz ticks, fractional allowed) per unit.
// A unit before any stamp has none (-1 problem entry).
std::vector<double> UnitDts(const ReadStream& rs, uint8_t id, const std::vector<EsUnit>& units,
                            double period90, std::vector<std::string>& problems);

// The STD model: each pack's bytes arrive at its SCR at its mux rate; a
// unit leaves its buffer at its decoding time. Reports a buffer holding more
// than the size its first packet declares, and a unit whose last byte
// arrives after its decoding time.
struct StdReport {
  std::vector<std::string> problems;
  uint32_t maxFullness = 0;
  double minMargin90 = 1e18;  // smallest DTS - arrival of a unit's last byte
};
StdReport CheckStd(const ReadStream& rs, uint8_t id, const std::vector<EsUnit>& units,
                   const std::vector<double>& dts);

}  // namespace muxtest
