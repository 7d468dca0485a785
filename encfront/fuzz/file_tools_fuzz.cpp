// libFuzzer target: the calls that read whole files (the analysis with and
// without searching, the frame totals, the sequence header search and the
// frame-count rewrite) over the input written as a file, with the bytes the
// rewrite leaves checked.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encfront/file_tools.h"
#include "filetools/file_analysis.h"
#include "session/frame_count.h"
#include "session/frame_totals.h"
#include "mpeg_headers.h"
#include "pack_walk.h"

namespace {

using namespace mpegparse;

std::string FuzzFile() {
  const char* folder = getenv("TMPDIR");
  return std::string(folder ? folder : "/tmp") + "/encfront_fuzz_" + std::to_string(getpid()) + ".mpg";
}

std::vector<uint8_t> ReadBack(const std::string& name) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
  std::fclose(f);
  return bytes;
}

// True when bytes first to last lie in the 10 bytes after a signature.
bool AfterSignature(const std::vector<uint8_t>& b, size_t first, size_t last) {
  for (size_t at = 0; at + kSignatureBytes <= first; ++at) {
    const size_t data = at + kSignatureBytes;
    if (first < data + 10 && last < data + 10 && std::memcmp(&b[at], kEncoderSignature, kSignatureBytes) == 0)
      return true;
  }
  return false;
}

// The packs and packets of the bytes: where each starts, its code, its
// length and where its payload starts.
std::vector<size_t> Walk(const std::vector<uint8_t>& b) {
  std::vector<size_t> items;
  PackWalker walker(b.data(), b.size(), 0);
  if (!walker.Start(true)) return items;
  WalkItem item;
  for (WalkEvent e; (e = walker.Next(&item)) == kWalkPack || e == kWalkPacket;)
    items.insert(items.end(), {item.at, item.code, item.pack.bytes, item.packet.bytes, item.packet.payload});
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string name = FuzzFile();
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  MpegFileInfo info{};
  DWORD flag = 0;
  encfront::FileInfoEntry(name.c_str(), &info, false, nullptr);
  encfront::FileInfoEntry(name.c_str(), &info, true, &flag);
  DWORD frames = 0, ms = 0, samples = 0, audioMs = 0;
  encfront::CalcTotalFramesEntry(name.c_str(), &frames, &ms, &samples, &audioMs);
  uint64_t header = 0, pack = 0, pts = 0;
  encfront::SearchSequenceHeaderEntry(name.c_str(), &header, &pack, &pts);
  const DWORD rewrite = encfront::ChangeTotalFramesEntry(name.c_str(), 77);
  const std::vector<uint8_t> after = ReadBack(name);
  const std::vector<uint8_t> before(data, data + size);
  // The rewrite keeps the file's size; a refusal changes nothing; a rewrite
  // changes only the count after an encoder signature, and never the packs
  // and packets around it.
  if (after.size() != size) __builtin_trap();
  if (rewrite != 0 && after != before) __builtin_trap();
  if (rewrite == 0 && after != before) {
    size_t first = 0, last = size - 1;
    while (after[first] == before[first]) ++first;
    while (after[last] == before[last]) --last;
    if (!AfterSignature(before, first, last)) __builtin_trap();
    if (Walk(before) != Walk(after)) __builtin_trap();
  }
  std::remove(name.c_str());
  return 0;
}
