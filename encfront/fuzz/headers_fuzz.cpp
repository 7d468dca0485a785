// libFuzzer target: the header parsers, the pack walk, the searches over a
// client's bytes, the frame-count rewrite in a buffer and the part names,
// each over the input as it stands (an exact-size copy, so that a read past
// its end is caught).
#include <cstdint>
#include <string>
#include <vector>

#include "common/part_name.h"
#include "common/start_codes.h"
#include "encfront/file_tools.h"
#include "session/frame_count.h"
#include "mpeg_headers.h"
#include "pack_walk.h"
#include "session/stream_search.h"

using namespace mpegparse;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const uint8_t* p = bytes.data();
  const DWORD n = DWORD(size);

  SequenceRecord s;
  ScanSequenceHeader(p, size, &s);
  AudioHeaderInfo a;
  if (ParseAudioHeader(p, size, &a) == kParsed) AudioFrameBytes(a);
  MpegPictureInfo pic{};
  ReadPictureHeader(p, size, &pic);
  orv::CountPictureStartCodes(p, size);

  PackWalker walker(p, size, 0);
  if (walker.Start(true)) {
    WalkItem item;
    for (int steps = 0; steps < 100000; ++steps) {
      const WalkEvent e = walker.Next(&item);
      if (e == kWalkPacket && item.packet.payload > item.packet.bytes) __builtin_trap();
      if (e == kWalkEnd && walker.Resync()) continue;
      if (e != kWalkPack && e != kWalkPacket) break;
    }
  }

  uint64_t pts = 0, at = 0;
  DWORD kind = size ? data[0] % 3 : 0, tc = 0, bytesOut = 0;
  for (DWORD code : {DWORD(STREAM_CODE_VIDEO), DWORD(STREAM_CODE_AUDIO)}) {
    encfront::PtsForward(p, n, code, &pts, &at, SEARCH_LAST, &kind);
    encfront::MinPtsForward(p, n, code, &pts, &at, &kind);
    encfront::PtsBackward(p + n, n, code, &pts, &at, &kind);
    encfront::MaxPtsBackward(p + n, n, code, &pts, &at, &kind);
    encfront::LastPackDataSize(p, n, code, &at, &bytesOut, &kind);
  }
  encfront::GopTimeCodeForward(p, n, &tc, &at, SEARCH_LAST);
  encfront::GopTimeCodeBackward(p + n, n, &tc, &at);

  std::vector<uint8_t> copy = bytes;
  size_t block = 0;
  encfront::RewriteUserDataCount(copy.data(), copy.size(), &block, 0x12345678);

  const std::string name(reinterpret_cast<const char*>(data), size < 300 ? size : 300);
  std::string base, extension, directory;
  long part = 0;
  orv::SplitPartName(name, &base, &extension, &directory, &part);
  orv::FormatPartName(base, extension, part < 0 ? 0 : part % 1000);
  return 0;
}
