// Finds the access units of an MPEG-1 or MPEG-2 video elementary stream
// handed in runs of any length, and gives each its decoding and
// presentation time.
//
// Timing follows the decoding order: the first picture is decoded one frame
// before the first presentation time; each picture's decoding time follows
// the previous one by the time the display spends on the picture shown
// meanwhile (a B picture itself, else the previous I or P picture, whose
// display lasts two fields, three with repeat_first_field, one per field
// picture). A B picture is shown when it is decoded; an I or P picture is
// shown when the next I or P picture is decoded, so its PTS is known once
// that picture's header has arrived (or the stream has ended).
//
// The object holds no heap memory: a copy is a snapshot that Restore can
// return to after a failed run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream_buffer.h"

namespace qzs {

class VideoEs {
 public:
  struct Sequence {
    uint32_t width = 0, height = 0;
    uint32_t rateCode = 0;      // frame_rate_code 1..8
    uint32_t rateNum = 0, rateDen = 1;  // pictures per second as a fraction
    uint32_t vbvBytes = 0;      // the VBV buffer of the sequence header
    uint32_t bitRate = 0;       // bit/s (0 when the header says variable)
    bool mpeg2 = false;         // a sequence extension follows the header
    bool progressive = false;   // progressive_sequence
  };

  // Takes `n` bytes; false when the stream cannot be parsed (a reserved or
  // system start code, a reserved picture type, rate or structure). Bytes
  // before the first sequence header are skipped.
  bool Take(StreamBuffer& sb, const uint8_t* data, size_t n);
  // The stream ends: the open picture and the waiting I or P picture get
  // their times and every byte becomes writable.
  void Finish(StreamBuffer& sb);
  // After the buffer went back to its mark: forgets the presentation times
  // learnt since this snapshot was taken.
  void Unresolve(StreamBuffer& sb) const;

  bool Synced() const { return synced_; }
  const Sequence& sequence() const { return seq_; }
  // vbv_delay of the first picture in 90 kHz ticks, or -1 when it is not
  // given (0xFFFF, variable rate).
  int64_t FirstVbvDelay() const { return firstVbvDelay_; }
  // Decoding time of the first picture (one frame before the first
  // presentation), relative to the first presentation time.
  int64_t FirstDts() const;

 private:
  bool Scan(StreamBuffer& sb);
  bool Handle(StreamBuffer& sb, uint64_t at, uint8_t code, const uint8_t* p);
  void CommitPicture(StreamBuffer& sb);
  void ResolveAnchors(StreamBuffer& sb, int64_t fieldTime);
  int64_t FieldsToTicks(int64_t fields) const;
  void UpdateLimit(StreamBuffer& sb) const;

  bool synced_ = false;
  SyncCarry carry_;        // tail of the last run while looking for sync
  uint64_t scanPos_ = 0;   // start codes before this offset are handled

  Sequence seq_;
  bool seqSeen_ = false;
  bool ended_ = false;             // a sequence end code was the last code
  bool inPictureData_ = false;     // after a picture header (its slices)
  uint64_t nextUnitStart_ = 0;     // a sequence or GOP header began the next unit
  bool nextUnitStarted_ = true;    // ... (the stream begins with the first unit)

  // The picture whose header has been read but not yet committed (its
  // extensions may still follow).
  bool picOpen_ = false;
  uint64_t picUnitStart_ = 0, picAt_ = 0;
  uint32_t picType_ = 0;
  uint32_t picStructure_ = 3;      // 1 top field, 2 bottom field, 3 frame
  bool picTff_ = false, picRff_ = false;

  // Timing in fields.
  int64_t nextDts_ = -2;           // decoding time of the next picture
  int64_t prevAnchorFields_ = 2;   // display of the last I or P picture
  int64_t anchorRest_ = 0;         // what its second field shows meanwhile
  bool expectSecondField_ = false;
  bool secondFieldIsAnchor_ = false;
  // The mapping of field counts to ticks: ticks = base + (fields - fieldBase) x period.
  int64_t tickBase_ = 0, fieldBase_ = 0;
  uint32_t mapNum_ = 0, mapDen_ = 1;
  // The I or P picture (one unit, or two for a field pair) waiting for its PTS.
  uint64_t pending_[2] = {};
  int pendingCount_ = 0;
  int64_t firstVbvDelay_ = -1;
  bool anyPicture_ = false;
  uint32_t vbvValue_ = 0;          // the 10-bit field of the sequence header
  uint32_t rateValue_ = 0;         // its 18-bit bit_rate field
  uint32_t baseNum_ = 0, baseDen_ = 1;  // the rate of frame_rate_code
};

}  // namespace qzs
