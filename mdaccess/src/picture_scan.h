// The picture scan of a video slot: the start codes of the bytes appended
// to the ring are searched, pictures counted as frames (a field pair once),
// GOP and sequence headers marked as places where decoding can start, time
// stamps matched to pictures and gaps in them noted; a positioning scans
// from a little before a frame until it is counted and chooses the decode
// start.
#pragma once

#include <cstdint>

#include "mdaccess/src/slots.h"

namespace md {

// The file position of a ring byte: for an elementary stream the ring holds
// the file's bytes from a base on; for a program stream the packets' payloads
// are found in the recent-packet list.
struct PacketPlace {
  uint64_t ringOffset;       // where its payload begins in the ring
  uint64_t payloadPosition;  // where its payload begins in the file
  uint64_t position;         // of the packet
};
inline constexpr uint32_t kRecentPackets = 64;

struct ScanContext {
  bool positioning;  // stop at the target; a full window is an error
  int32_t target;
  bool elementary;
  uint64_t esBase;  // file position of ring offset 0 (elementary streams)
  PacketPlace recent[kRecentPackets];
  uint32_t recentCount;
  bool atEnd;  // no more data comes: the last bytes are searched too
};

// Notes a packet whose payload was appended to the ring.
void NotePacket(ScanContext* c, const PacketPlace& p);

enum ScanOutcome { kScanGoesOn, kScanStopped, kScanOverflow };

// Searches the ring's new bytes for start codes. Positioning stops at the
// first header or picture after the target frame was counted. *counted
// gets the frames counted.
ScanOutcome ScanRing(MdVideoSlot* s, ScanContext* c, uint32_t* counted);

// The pictures missing before a frame (noted by the scan from the stamps),
// 0 when none.
uint32_t GapBefore(const MdVideoSlot* s, int32_t frame);

// Positions a program stream's slot (by the time search) or an elementary
// stream's (by the byte rate) at a frame: PositionVideo's answers.
int PositionVideoPs(int32_t frame, int32_t* startFrame, MdVideoSlot* s);
int PositionVideoEs(int32_t frame, int32_t* startFrame, MdVideoSlot* s);

}  // namespace md
