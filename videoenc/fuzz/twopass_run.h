// The second pass that the two-pass fuzz target reads its statistics in,
// and the first pass that writes its seeds: one fixed small sequence
// (48x32 IYUV, 8 frames, GOPs of 4 with one B picture, variable bit rate)
// through the library's entry points, its files in a folder of this
// process. An input is the three files packed: two little-endian 16-bit
// lengths (statistics, .INF2), then the statistics, the .INF2 and the .VEC
// bytes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "videoenc/videoenc.h"
#include "win32/win32.h"

namespace vencfuzz {

// Multiples of 16 and 32, so the IYUV planes have no padding and a frame is exactly 48 x 32 x 3 /
// 2 = 2304 bytes.
constexpr LONG kWidth = 48, kHeight = 32;
constexpr DWORD kFrames = 8;

struct TwoPassFiles {
  std::vector<uint8_t> stats, inf2, vec;
};

inline std::vector<uint8_t> Pack(const TwoPassFiles& f) {
  // Low byte first: 300 bytes of statistics are stored as 44, 1. Only 16 bits of each size are
  // kept, so these two files must stay below 65536 bytes; the .VEC part needs no length, as it
  // takes the rest.
  std::vector<uint8_t> out = {uint8_t(f.stats.size()), uint8_t(f.stats.size() >> 8), uint8_t(f.inf2.size()),
                              uint8_t(f.inf2.size() >> 8)};
  for (const auto* part : {&f.stats, &f.inf2, &f.vec}) out.insert(out.end(), part->begin(), part->end());
  return out;
}

inline TwoPassFiles Unpack(const uint8_t* data, size_t size) {
  TwoPassFiles f;
  // Input too short for the two lengths gives three empty files.
  if (size < 4) return f;
  size_t a = size_t(data[0] | data[1] << 8), b = size_t(data[2] | data[3] << 8);
  const uint8_t* p = data + 4;
  size_t left = size - 4;
  // Lengths beyond the input are cut to what is left, so any bytes unpack. Ten bytes with lengths
  // 4 and 5 leave 6 after the header: 4 go to the statistics, the remaining 2 to .INF2, and .VEC
  // is empty.
  if (a > left) a = left;
  f.stats.assign(p, p + a);
  p += a, left -= a;
  if (b > left) b = left;
  f.inf2.assign(p, p + b);
  p += b, left -= b;
  f.vec.assign(p, p + left);
  return f;
}

// Loads the library and opens one encoder handle for its lifetime; Pass can then be run repeatedly
// on it. A first pass leaves its files for Read, while a second pass takes those that Write put
// there beforehand.
class TwoPassRun {
 public:
  TwoPassRun() {
    // The process id keeps fuzzing processes that run side by side out of each other's files.
    folder_ = "/dev/shm/venc-twopass-fuzz-" + std::to_string(getpid());
    std::filesystem::create_directories(folder_);
    stats_ = folder_ + "/clip.stat";
    module_ = LoadLibraryA("Qz3Video2.dll");
    if (!module_ || !Bind(open_, "QzVideoEncodeOpen") || !Bind(defaults_, "QzVideoEncodeGetDefaultParam") ||
        !Bind(setParam_, "QzVideoEncodeSetParam") || !Bind(begin_, "QzVideoEncodeBegin") ||
        !Bind(encode_, "QzVideoEncode") || !Bind(flush_, "QzVideoEncodeFlush") || !Bind(end_, "QzVideoEncodeEnd")) {
      std::fprintf(stderr, "Qz3Video2.dll or one of its entry points is missing\n");
      std::abort();
    }
    handle_ = open_();
    if (!handle_) std::abort();
  }
  ~TwoPassRun() { std::filesystem::remove_all(folder_); }

  // Parameters, Begin of the pass, every frame and the flush, End. Begin's
  // result, or ~0 when SetParam refused the parameters.
  DWORD Pass(DWORD pass, int picture) {
    in_ = BITMAPINFOHEADER{};
    in_.biSize = sizeof in_;
    in_.biWidth = kWidth;
    in_.biHeight = kHeight;
    in_.biPlanes = 1;
    in_.biBitCount = 12;
    in_.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V');
    in_.biSizeImage = DWORD(kWidth * kHeight * 3 / 2);
    VideoParamBlock block{};
    VideoParamRecord params{&in_, &out_, &block};
    // A failure here also gives ~0, which the fuzz target treats as a trap because it is neither
    // VENC_OK nor VENC_STATS_FILE.
    if (defaults_(handle_, &params) != VENC_OK) return ~0u;
    // The defaults fill the whole block first; only the words that define the fixed sequence are
    // replaced.
    block.word[VPB_FRAMES] = kFrames;
    block.word[VPB_BITRATE] = 300000;
    block.word[VPB_MAX_GROUP_INTERVAL] = 4;
    block.word[VPB_MAX_FRAME_INTERVAL] = 1;
    block.word[VPB_PROGRESSIVE] = 1;
    block.word[VPB_BITRATE_MODE] = 3;
    block.word[VPB_MAX_BITRATE] = 600000;
    const DWORD set = setParam_(handle_, &params);
    // VENC_LOW_BITRATE counts as accepted, and the pass goes on.
    if (set != VENC_OK && set != VENC_LOW_BITRATE) return ~0u;
    BITMAPINFOHEADER* formats[2] = {&in_, &out_};
    DWORD cell = 0;
    VideoBeginRecord begin{};
    // The worker writes each command's result through this pointer, so the cell has to live until
    // End has stopped it.
    begin.resultCell = &cell;
    begin.pass = pass;
    begin.statsName = stats_.c_str();
    const DWORD begun = begin_(handle_, formats, &begin);
    if (begun != VENC_OK) return begun;
    std::vector<BYTE> pixels(size_t(kWidth) * kHeight * 3 / 2), output(1 << 16);
    // Nine rounds for eight frames: the last, with i equal to kFrames, calls the flush instead of
    // the encode.
    for (DWORD i = 0; i <= kFrames; ++i) {
      // Picture 1 is flat grey; 0 and 2 are ramps with steps of 3 and 5 per byte that move by 11
      // each frame and wrap at 256. For picture 0, byte 100 of frame 2 is 300 + 22 = 322, stored
      // as 66.
      for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = BYTE(picture == 1 ? 128 : k * (3 + picture) + i * 11);
      VideoEncodeRecord r{&in_, pixels.data(), output.data(), DWORD(output.size()), 0, 0, i + 1, 0};
      // A refused frame ends the loop but not the pass: End still runs, and the caller sees only
      // Begin's result.
      if ((i < kFrames ? encode_ : flush_)(handle_, &r) != VENC_OK) break;
      // The record and pixels are reused or gone in the next round, so the command must be
      // finished with them first.
      WaitForSingleObject(begin.completionEvent, INFINITE);
    }
    end_(handle_, 1);
    return begun;
  }

  // Must run before a second pass. The two companion files share the stem of the statistics name
  // given to Begin.
  void Write(const TwoPassFiles& f) {
    WriteFile(stats_, f.stats);
    WriteFile(folder_ + "/clip.INF2", f.inf2);
    WriteFile(folder_ + "/clip.VEC", f.vec);
  }
  TwoPassFiles Read() const { return {ReadFile(stats_), ReadFile(folder_ + "/clip.INF2"), ReadFile(folder_ + "/clip.VEC")}; }

 private:
  // The slot's own type decides the cast; a missing export leaves it null and returns false, which
  // makes the constructor abort.
  template <class T>
  bool Bind(T& slot, const char* name) {
    slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    return slot != nullptr;
  }
  static void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Truncating matters because the same files are rewritten for every input: a shorter one must
    // not keep the tail of the last.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  static std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened reads as empty.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }

  std::string folder_, stats_;
  HMODULE module_ = nullptr;
  HANDLE handle_ = nullptr;
  BITMAPINFOHEADER in_{}, out_{};
  PFN_QzVideoEncodeOpen open_ = nullptr;
  PFN_QzVideoEncodeParam defaults_ = nullptr, setParam_ = nullptr;
  PFN_QzVideoEncodeBegin begin_ = nullptr;
  PFN_QzVideoEncode encode_ = nullptr, flush_ = nullptr;
  PFN_QzVideoEncodeEnd end_ = nullptr;
};

}  // namespace vencfuzz
