#include "video_es.h"

#include <algorithm>
#include <cstring>

#include "common/mpeg_system.h"

namespace qzs {

namespace {

namespace sys = orv::mpeg;

// Start code values (the byte after 00 00 01).
constexpr uint8_t kPictureCode = sys::kPictureStartCode;
constexpr uint8_t kLastSliceCode = sys::kLastSliceStartCode;
constexpr uint8_t kUserDataCode = sys::kUserDataStartCode;
constexpr uint8_t kSequenceHeaderCode = sys::kSequenceHeaderCode;
constexpr uint8_t kSequenceErrorCode = sys::kSequenceErrorCode;
constexpr uint8_t kExtensionCode = sys::kExtensionStartCode;
constexpr uint8_t kSequenceEndCode = sys::kSequenceEndCode;
constexpr uint8_t kGroupCode = sys::kGroupStartCode;

// extension_start_code_identifier values.
constexpr uint8_t kSequenceExtension = 1;
constexpr uint8_t kPictureCodingExtension = 8;

// picture_coding_type and picture_structure values.
constexpr uint32_t kTypeB = 3;
constexpr uint32_t kLastType = 4;  // D pictures of ISO/IEC 11172-2
constexpr uint32_t kFrameStructure = 3;
constexpr uint32_t kVbvDelayVariable = 0xFFFF;

// The VBV buffer unit in bytes; the bit rate unit: 400 bit/s (all ones:
// variable rate in ISO/IEC 11172-2).
constexpr uint32_t kVbvUnitBytes = sys::kVbvBufferUnitBits / 8;
constexpr uint32_t kBitRateUnit = sys::kBitRateUnit;
constexpr uint32_t kBitRateVariable = sys::kVariableBitRateValue;

// Ticks per field count at num/den pictures per second: 45000 x den / num.
constexpr int64_t kTicksPerFieldPair = kTicks90PerSecond / 2;

// Bytes from the start of a start code that its handling reads.
size_t BytesNeeded(uint8_t code, const uint8_t* p, size_t available) {
  // Each count must cover the highest byte Handle reads for that code, such as p[9] of a sequence
  // extension, hence 10. An extension's kind is in its fifth byte, so 5 is asked for until that
  // byte is there.
  switch (code) {
    case kPictureCode:
      return 8;  // temporal_reference, type, vbv_delay
    case kSequenceHeaderCode:
      return sys::kSequenceHeaderBytes;  // sizes, rates, vbv_buffer_size
    case kExtensionCode: {
      if (available < 5) return 5;
      uint8_t id = p[4] >> 4;
      if (id == kSequenceExtension) return 10;
      if (id == kPictureCodingExtension) return 9;
      return 5;
    }
    default:
      return 4;
  }
}

}  // namespace

int64_t VideoEs::FirstDts() const {
  // One frame before the first presentation; a 24 Hz frame until the
  // sequence header tells the rate.
  if (!seqSeen_) return -FloorDiv(kTicks90PerSecond + 23, 24);
  return FloorDiv(-2 * kTicksPerFieldPair * seq_.rateDen, seq_.rateNum);
}

// Scales the whole distance from fieldBase_ in one division, so rounding does not add up: at
// 30000/1001 one field gives 1501 (of 1501.5) and two give 3003. mapNum_ must not be 0;
// CommitPicture sets it before it asks for a time.
int64_t VideoEs::FieldsToTicks(int64_t fields) const {
  return tickBase_ + FloorDiv((fields - fieldBase_) * kTicksPerFieldPair * mapDen_, mapNum_);
}

bool VideoEs::Take(StreamBuffer& sb, const uint8_t* data, size_t n) {
  if (n == 0) return true;
  if (!synced_) {
    // Look for 00 00 01 B3 across the tail of the last run and this one.
    const uint8_t* hit = data;
    size_t found = SIZE_MAX;
    while ((hit = static_cast<const uint8_t*>(std::memchr(hit, kSequenceHeaderCode, data + n - hit))) != nullptr) {
      // Positions count the carried bytes first: with 00 00 01 carried and B3 opening this run, k
      // is 3 and found is 0.
      const size_t k = carry_.Size() + static_cast<size_t>(hit - data);
      if (k >= 3 && carry_.At(k - 3, data) == 0 && carry_.At(k - 2, data) == 0 && carry_.At(k - 1, data) == 1) {
        found = k - 3;
        break;
      }
      ++hit;
    }
    if (!carry_.Settle(found, data, n, sb)) return true;
    synced_ = true;
    scanPos_ = sb.Base();
  } else {
    sb.Append(data, n);
  }
  return Scan(sb);
}

bool VideoEs::Scan(StreamBuffer& sb) {
  const uint64_t end = sb.End();
  uint64_t pos = scanPos_;
  for (;;) {
    // The next 00 00 01 at or after pos.
    uint64_t q = pos + 2;
    uint64_t code = kUnknownOffset;
    while (q < end) {
      const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(sb.At(q), 1, end - q));
      if (!hit) break;
      uint64_t idx = q + static_cast<uint64_t>(hit - sb.At(q));
      if (hit[-1] == 0 && hit[-2] == 0) {
        code = idx - 2;
        break;
      }
      q = idx + 1;
    }
    // The max keeps the next scan from stepping back into a code already handled: with one at 100
    // and the end at 105 it resumes at 104, not 102.
    if (code == kUnknownOffset) {
      // No complete prefix: the last bytes may begin one.
      scanPos_ = std::max(pos, end >= 3 ? end - 3 : 0);
      break;
    }
    if (code + 3 >= end) {
      scanPos_ = code;
      break;
    }
    const uint8_t* p = sb.At(code);
    size_t need = BytesNeeded(p[3], p, static_cast<size_t>(end - code));
    if (code + need > end) {
      scanPos_ = code;
      break;
    }
    // A refusal leaves scanPos_ at its old value although earlier codes of this run have taken
    // effect, so the caller must go back to its snapshot and the buffer's mark.
    if (!Handle(sb, code, p[3], p)) return false;
    pos = code + 4;
  }
  UpdateLimit(sb);
  return true;
}

bool VideoEs::Handle(StreamBuffer& sb, uint64_t at, uint8_t code, const uint8_t* p) {
  // A sequence or GOP header after a picture's data begins the next unit.
  auto beginUnit = [&] {
    // Only the first header after the slices marks the boundary; a GOP header behind a sequence
    // header then falls into the same unit.
    if (inPictureData_) {
      nextUnitStart_ = at;
      nextUnitStarted_ = true;
      inPictureData_ = false;
    }
  };
  if (code == kPictureCode) {
    if (picOpen_) CommitPicture(sb);
    uint32_t type = (p[5] >> 3) & 7;
    if (type == 0 || type > kLastType) return false;
    picUnitStart_ = nextUnitStarted_ ? nextUnitStart_ : at;
    nextUnitStarted_ = false;
    inPictureData_ = true;
    picOpen_ = true;
    picAt_ = at;
    picType_ = type;
    picStructure_ = kFrameStructure;
    picTff_ = picRff_ = false;
    // anyPicture_ is set when the first picture is committed, so if that one says 0xFFFF the value
    // stays -1 and later pictures cannot fill it in. The 16 bits lie 3, 8 and 5 over p[5] to p[7].
    if (!anyPicture_ && firstVbvDelay_ < 0) {
      uint32_t vbv = ((p[5] & 7u) << 13) | (uint32_t(p[6]) << 5) | (p[7] >> 3);
      if (vbv != kVbvDelayVariable) firstVbvDelay_ = vbv;
    }
    return true;
  }
  if (code <= kLastSliceCode) {
    if (picOpen_) CommitPicture(sb);
    return true;
  }
  switch (code) {
    case kUserDataCode:
    case kSequenceErrorCode:
      return true;
    case kSequenceHeaderCode: {
      // The open picture must be timed with the old sequence before its rate and flags are
      // overwritten.
      if (picOpen_) CommitPicture(sb);
      // The fixed fields are all there (a loaded matrix need not be).
      sys::SequenceHeader header;
      sys::ReadSequenceHeader(p, sys::kSequenceHeaderBytes, &header);
      const sys::FrameRate rate = sys::FrameRateOfCode(header.frameRateCode);
      if (header.width == 0 || header.height == 0 || rate.num == 0) return false;
      beginUnit();
      bool first = !seqSeen_;
      seq_.width = header.width;
      seq_.height = header.height;
      seq_.rateCode = header.frameRateCode;
      baseNum_ = rate.num;
      baseDen_ = rate.den;
      seq_.rateNum = baseNum_;
      seq_.rateDen = baseDen_;
      vbvValue_ = header.vbvBufferSize;
      rateValue_ = header.bitRateValue;
      seq_.bitRate = rateValue_ == kBitRateVariable ? 0 : rateValue_ * kBitRateUnit;
      seq_.vbvBytes = vbvValue_ * kVbvUnitBytes;
      // Each sequence header falls back to MPEG-1 and the plain rate until its own extension is
      // read.
      seq_.mpeg2 = false;
      seq_.progressive = false;
      seqSeen_ = true;
      if (first) sb.covered = FirstDts();
      if (ended_) {
        ended_ = false;
        sb.complete = false;
      }
      return true;
    }
    case kExtensionCode: {
      uint8_t id = p[4] >> 4;
      if (id == kSequenceExtension) {
        seq_.mpeg2 = true;
        seq_.progressive = (p[5] >> 3) & 1;
        uint32_t vbvExtension = p[8];
        seq_.vbvBytes = ((vbvExtension << 10) | vbvValue_) * kVbvUnitBytes;
        // bit_rate_extension: the 12 bits above the header's 18.
        const uint64_t rateExtension = (uint32_t(p[6] & 0x1F) << 7) | (p[7] >> 1);
        // The 30-bit value times 400 can pass 32 bits, so it is formed in 64 bits and capped. An
        // extension of 1 over a header value of 0 gives 262144 x 400 = 104857600 bit/s.
        const uint64_t rate = ((rateExtension << 18) | rateValue_) * kBitRateUnit;
        seq_.bitRate = rate > UINT32_MAX ? UINT32_MAX : uint32_t(rate);
        uint32_t extN = (p[9] >> 5) & 3, extD = p[9] & 0x1F;
        seq_.rateNum = baseNum_ * (extN + 1);
        seq_.rateDen = baseDen_ * (extD + 1);
      } else if (id == kPictureCodingExtension && picOpen_) {
        uint32_t structure = p[6] & 3;
        if (structure == 0) return false;
        picStructure_ = structure;
        picTff_ = (p[7] >> 7) & 1;
        picRff_ = (p[7] >> 1) & 1;
      }
      return true;
    }
    case kSequenceEndCode:
      if (picOpen_) CommitPicture(sb);
      ResolveAnchors(sb, nextDts_);
      ended_ = true;
      sb.complete = true;
      return true;
    case kGroupCode:
      if (picOpen_) CommitPicture(sb);
      beginUnit();
      return true;
    default:
      // Reserved codes and system start codes have no place in video.
      return false;
  }
}

// A pending field pair gets consecutive field times: at 25/1 a fieldTime of 4 gives 7200 and 9000.
void VideoEs::ResolveAnchors(StreamBuffer& sb, int64_t fieldTime) {
  for (int i = 0; i < pendingCount_; ++i) {
    AccessUnit& u = sb.Unit(pending_[i]);
    u.pts = FieldsToTicks(fieldTime + i);
    u.ptsKnown = true;
  }
  pendingCount_ = 0;
}

void VideoEs::CommitPicture(StreamBuffer& sb) {
  picOpen_ = false;
  if (mapNum_ == 0) {
    mapNum_ = seq_.rateNum;
    mapDen_ = seq_.rateDen;
  } else if (mapNum_ != seq_.rateNum || mapDen_ != seq_.rateDen) {
    // A new rate counts on from the time reached.
    tickBase_ = FieldsToTicks(nextDts_);
    // tickBase_ had to be worked out first, with the old base and rate; nextDts_ now maps to that
    // same tick at the new rate.
    fieldBase_ = nextDts_;
    mapNum_ = seq_.rateNum;
    mapDen_ = seq_.rateDen;
  }
  const bool isField = seq_.mpeg2 && picStructure_ != kFrameStructure;
  const bool secondField = isField && expectSecondField_;
  int64_t frameFields = 2;
  // In a progressive sequence the flag repeats whole frames, 6 fields with top_field_first and 4
  // without; otherwise it adds one field.
  if (seq_.mpeg2 && picRff_) frameFields = seq_.progressive ? (picTff_ ? 6 : 4) : 3;

  AccessUnit u;
  u.start = picUnitStart_;
  u.stampAt = picAt_;
  const int64_t dtsFields = nextDts_;
  u.dts = FieldsToTicks(dtsFields);
  const uint64_t id = sb.UnitCount();
  int64_t shown;
  if (picType_ == kTypeB) {
    shown = isField ? 1 : frameFields;
    u.pts = u.dts;
    u.ptsKnown = true;
    sb.AddUnit(u);
  } else {
    sb.AddUnit(u);
    if (!isField) {
      shown = prevAnchorFields_;
      prevAnchorFields_ = frameFields;
    } else if (!secondField) {
      // The two fields share the previous picture's display: of 3 fields the first takes 1 and
      // leaves 2 in anchorRest_.
      shown = prevAnchorFields_ / 2;
      anchorRest_ = prevAnchorFields_ - shown;
      prevAnchorFields_ = 2;
    } else {
      shown = anchorRest_;
    }
    if (secondField && secondFieldIsAnchor_ && pendingCount_ == 1) {
      pending_[pendingCount_++] = id;
    } else {
      ResolveAnchors(sb, dtsFields);
      pending_[0] = id;
      pendingCount_ = 1;
    }
  }
  secondFieldIsAnchor_ = picType_ != kTypeB;
  expectSecondField_ = isField && !secondField;
  nextDts_ += shown;
  sb.covered = u.dts;
  anyPicture_ = true;
}

void VideoEs::UpdateLimit(StreamBuffer& sb) const {
  uint64_t limit = scanPos_;
  if (nextUnitStarted_) limit = std::min(limit, nextUnitStart_);
  if (picOpen_) limit = std::min(limit, picUnitStart_);
  // Headers before the waiting picture's start code may go out, but the packet with that byte
  // needs the PTS.
  if (pendingCount_ > 0) limit = std::min(limit, sb.Unit(pending_[0]).stampAt);
  if (sb.UnitCount() == 0) limit = sb.Base();
  sb.sendLimit = std::max(limit, sb.sendLimit);
}

void VideoEs::Finish(StreamBuffer& sb) {
  if (synced_) {
    if (picOpen_) CommitPicture(sb);
    ResolveAnchors(sb, nextDts_);
    if (sb.UnitCount() == 0 && sb.End() > sb.Base()) {
      // Headers without a picture: one unit carries them.
      AccessUnit u;
      u.start = u.stampAt = sb.Base();
      u.ptsKnown = true;
      sb.AddUnit(u);
    }
  }
  ended_ = true;
  scanPos_ = sb.End();
  sb.complete = true;
  sb.sendLimit = sb.End();
}

// Meant for the snapshot, whose pending_ names the units still waiting then. Restoring the buffer
// only cuts units off the end, so a PTS filled into an older unit would stay marked as known.
void VideoEs::Unresolve(StreamBuffer& sb) const {
  for (int i = 0; i < pendingCount_; ++i) {
    if (pending_[i] < sb.UnitCount()) sb.Unit(pending_[i]).ptsKnown = false;
  }
}

}  // namespace qzs
