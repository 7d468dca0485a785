// libFuzzer target: every system-layer reader at every start code of the
// input, over an exact-size copy so that a read past its end is caught,
// with the readers' promises checked.
#include <cstdint>
#include <vector>

#include "common/mpeg_system.h"

using namespace orv::mpeg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const uint8_t* p = bytes.data();
  for (size_t at = FindStartCode(p, size, 0); at < size; at = FindStartCode(p, size, at + 1)) {
    const uint8_t* b = p + at;
    const size_t n = size - at;
    StartCodeName(b[3]);
    PackHeader pack;
    const HeaderRead packRead = ReadPackHeader(b, n, &pack);
    if (packRead == kHeaderRead && (pack.bytes > n || pack.bytes < kMpeg1PackBytes)) __builtin_trap();
    if (ClassifyPack(b, n) == kPackBroken && packRead != kHeaderBroken) __builtin_trap();
    SystemHeader system;
    if (ReadSystemHeader(b, n, &system) == kHeaderRead && system.bytes > n) __builtin_trap();
    for (PesSyntax syntax : {kPesNoFields, kPesMpeg1, kPesMpeg2, PesSyntaxOf(b, n)}) {
      PesHeader pes;
      if (!ReadPesHeader(b, n, syntax, &pes)) continue;
      if (pes.complete && pes.payload > pes.bytes) __builtin_trap();
      if ((pes.hasPts && pes.pts >= kStampModulus) || (pes.hasDts && !pes.hasPts)) __builtin_trap();
    }
    SequenceHeader sequence;
    if (ReadSequenceHeader(b, n, &sequence) == kHeaderRead) {
      if (sequence.bytes > n) __builtin_trap();
      FrameRateOfCode(sequence.frameRateCode);
    }
  }
  return 0;
}
