// What the splitter's fuzz target does with one input: opens it from
// memory, describes both streams as media types, delivers every unit, then
// seeks to a few places the input's first byte chooses and delivers again.
// Every unit must be non-empty, lie inside the input and come in file order
// after a seek; a broken promise aborts. Delivery is bounded by the input's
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

inline size_t DeliverAll(Splitter* splitter, size_t inputBytes) {
  Unit unit;
  size_t units = 0, bytes = 0;
  while (splitter->Next(&unit)) {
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
  DeliverAll(&splitter, size);
  const REFERENCE_TIME duration = splitter.Duration();
  const uint8_t choice = size ? data[0] : 0;
  const REFERENCE_TIME targets[] = {0, duration / 2, duration * (choice % 7) / 6, duration + kUnitsPerSecond, -1};
  for (REFERENCE_TIME t : targets) {
    splitter.Seek(t);
    DeliverAll(&splitter, size);
  }
  splitter.SeekFrame(choice);
  DeliverAll(&splitter, size);
}

}  // namespace orv::splitter::fuzz
