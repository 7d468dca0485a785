// What the splitter's fuzz target does with one input: opens it from
// memory, describes both streams as media types, delivers every unit, then
// seeks to a few places the input's first byte chooses and delivers a few
// units from each.
// Every unit must be non-empty and lie inside the input, and all of them
// together be no larger than it; a broken promise aborts. Delivery is bounded by the input's
// length, so a loop that stops advancing aborts too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media_types.h"
#include "splitter.h"

namespace orv::splitter::fuzz {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

// Delivers up to `most` units (all of them when 0).
inline size_t Deliver(Splitter* splitter, size_t inputBytes, size_t most = 0) {
  Unit unit;
  size_t units = 0, bytes = 0;
  while ((most == 0 || units < most) && splitter->Next(&unit)) {
    Require(!unit.bytes.empty());
    Require(unit.offset < inputBytes);
    bytes += unit.bytes.size();
    Require(++units <= inputBytes + 1);
  }
  Require(bytes <= inputBytes);
  return units;
}

inline void SplitInput(const uint8_t* data, size_t size) {
  Splitter splitter;
  const OpenResult opened = splitter.Open(MemorySource(data, size));
  if (opened != OpenResult::kOpened) {
    Require(splitter.kind() == FileKind::kNone);
    Unit unit;
    Require(!splitter.Next(&unit));
    return;
  }
  AM_MEDIA_TYPE mt;
  if (FillVideoMediaType(splitter.video(), &mt)) {
    Require(mt.pbFormat != nullptr && mt.cbFormat >= splitter.video().headerBytes.size());
    FreeMediaTypeFormat(&mt);
  }
  if (FillAudioMediaType(splitter.audio(), &mt)) FreeMediaTypeFormat(&mt);
  Deliver(&splitter, size);
  // Two seeks the first byte chooses (inside, at the ends or past them)
  // and one to a frame, each followed by a few units.
  const REFERENCE_TIME duration = splitter.Duration();
  const uint8_t choice = size ? data[0] : 0;
  const REFERENCE_TIME targets[] = {duration * (choice % 7) / 6, (choice & 0x80) ? duration + kUnitsPerSecond : -1};
  for (REFERENCE_TIME t : targets) {
    splitter.Seek(t);
    Deliver(&splitter, size, 16);
  }
  splitter.SeekFrame(choice);
  Deliver(&splitter, size, 16);
}

}  // namespace orv::splitter::fuzz
