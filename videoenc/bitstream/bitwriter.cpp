#include "bitstream/bitwriter.h"
namespace venc {
void SetBitWriterOutput(BitWriter& w, uint8_t* o, size_t c) { w.output = o; w.limit = o + c; w.overflow = false; }
size_t BitWriterRoom(const BitWriter&) { return 0; }
void ResetBitWriter(BitWriter&) {}
void PutBits(BitWriter&, uint32_t, uint32_t) {}
void PutBit(BitWriter&, uint16_t) {}
void AlignBitWriter(BitWriter&) {}
void FlushBitWriter(BitWriter&) {}
void PutWord32(BitWriter&, int, uint32_t) {}
int32_t GetBitCount(const BitWriter&) { return 0; }
}
