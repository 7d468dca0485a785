// The stream window over the caller's ring buffer and the bit reader.
#include <cstring>

#include "decoder.h"

namespace vdec {

void BitReader::SetupWindow(const VideoStreamContext* ctx) {
  int32_t at = ctx->readOffset;
  if (lagging_ && at == laggingOffset_ && ctx->ringBase == ringStart_) at = int32_t(next_ - ringStart_);
  ringStart_ = ctx->ringBase;
  ringSize_ = ctx->ringSize;
  next_ = ctx->ringBase + at;
  dataEnd_ = ctx->ringBase + ctx->writeOffset;
  segmentEnd_ = at > ctx->writeOffset ? ctx->ringBase + ctx->ringSize : dataEnd_;
  endSeen_ = false;
  overrun_ = 0;
  if (segmentEnd_ - next_ < 4 && segmentEnd_ == dataEnd_ && used_ <= 32) ScanForEndCode();
}

void BitReader::Restart(const VideoStreamContext* ctx) {
  used_ = 64;
  buffer_ = 0;
  lagging_ = false;
  SetupWindow(ctx);
  endSeen_ = false;
  Refill();
  // A wrap inside the first word may already have taken the second.
  if (used_ >= 32) Refill();
}

int32_t BitReader::UnreadOffset(const ReaderState& s) const {
  int32_t held = (64 - s.used + 7) / 8;
  int32_t off = int32_t(s.next - ringStart_) - held;
  if (off < 0) off += ringSize_;
  return off;
}

void BitReader::ScanForEndCode() {
  for (int p = (used_ + 7) & ~7; p <= 32; p += 8) {
    if (uint32_t((buffer_ << p) >> 32) == kSequenceEnd) {
      endSeen_ = true;
      return;
    }
  }
}

// Fewer than n bits are held only at the start of a call that follows one
// that ran out of data: the bytes added since are taken one at a time, and
// when they are still too few the call needs more data. A peek never sees
// bits that are not in the stream.
void BitReader::Fill(int n) {
  while (used_ > 64 - n) {
    if (next_ >= segmentEnd_) {
      if (segmentEnd_ == dataEnd_) Raise(NeedMoreData);
      next_ = ringStart_;
      segmentEnd_ = dataEnd_;
      continue;
    }
    buffer_ = (buffer_ << 8) | *next_++;
    used_ -= 8;
  }
}

void BitReader::SegmentEnd() {
  if (endSeen_) {
    // The parsers stop at the sequence end code before they reach the
    // repeated word. A damaged stream whose parse runs on past the end code
    // would read the repeated word for ever: past two words it has no data.
    next_ -= 4;
    if (++overrun_ > 2) Raise(NeedMoreData);
    return;
  }
  if (next_ > segmentEnd_) {
    int k = int(next_ - segmentEnd_);
    buffer_ >>= 8 * k;
    used_ += 8 * k;
    next_ = segmentEnd_;
  }
  if (segmentEnd_ == dataEnd_) {
    if (used_ > 32) Raise(NeedMoreData);
    ScanForEndCode();
  } else {
    next_ = ringStart_;
    segmentEnd_ = dataEnd_;
    if (used_ >= 32) Refill();
  }
}

void BitReader::FindStartCode() {
  Align();
  while (Peek(24) != 1) Skip(8);
}

}  // namespace vdec
