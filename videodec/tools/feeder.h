// Feeds a coded video stream to a loaded copy of the decoder library through
// its ring buffer, in chunks of a chosen size, and collects the pictures it
// shows as planar 4:2:0 frames cropped to the picture size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "videodec/videodec.h"

namespace vdectools {

// The library's entry points, bound by name.
struct VideoApi {
  void* module = nullptr;
  PFN_VideoOpen open = nullptr;
  PFN_VideoClose close = nullptr;
  PFN_VideoGetFormat getFormat = nullptr;
  PFN_VideoDecode decode = nullptr;
  PFN_VideoSearchStartCode searchStartCode = nullptr;
  PFN_VideoDecodeStart decodeStart = nullptr;
  PFN_VideoDecodePanScan decodePanScan = nullptr;
  PFN_VideoDecodeField decodeField = nullptr;
  PFN_VideoDecodeStartField decodeStartField = nullptr;
  PFN_VideoGetSequenceHeaderInfo getSequenceHeaderInfo = nullptr;
  PFN_VideoSetMCASFunc setMcasFunc = nullptr;
  PFN_VideoSetDiscontinuty setDiscontinuty = nullptr;
  PFN_VideoGetPictureInfo getPictureInfo = nullptr;

  // Loads the library file (a path, or a name looked up beside this program).
  bool Load(const std::string& file, std::string* error);
  void Unload();
};

// The folder of the running program, with a trailing '/'.
std::string ProgramFolder();

enum class Chunking { Whole, Random, Byte };

struct FeedOptions {
  Chunking chunking = Chunking::Whole;
  uint32_t seed = 1;
  bool framePath = false;  // VideoDecodeStart/VideoDecode instead of the field path
  int32_t outputMode = 0;
  int32_t oneField = 0;  // the field path's one-field mode for B field pairs
  int32_t ringSize = 1 << 20;
  // The DownScale the library reads from the registry (the caller writes
  // it there): kept frames have its reduced size, chroma from the
  // interleaved lines of the field path's output mode 0.
  int32_t downScale = 0;
  // When set, each shown frame is handed to it as it comes (valid for the
  // call only) instead of being kept in FeedResult::frames: its luma lines
  // where the decoder shows them, its chroma planes copied out.
  std::function<void(const struct FrameView& frame)> onFrame;
};

// A shown frame: `height` luma lines of `width` bytes, `stride` apart, then
// the Cb and the Cr plane (`chroma`, each chromaWidth by chromaHeight).
struct FrameView {
  const uint8_t* luma;
  int32_t width, height, stride;
  const uint8_t* chroma;
  size_t chromaBytes;  // both planes
};

struct FeedResult {
  int32_t result = 0;  // last result code of the library (8 at a clean end)
  std::string error;   // empty when the stream decoded to its end
  VideoSequenceInfo info{};
  // Sizes of the kept frames: the picture's, reduced by downScale.
  int32_t width = 0, height = 0;
  int32_t chromaWidth = 0, chromaHeight = 0;
  int32_t chromaRows = 0;  // lines of one chroma plane in the frame stores
  std::vector<std::vector<uint8_t>> frames;  // I420: luma, Cb, Cr planes of the sizes above
  int32_t frameCount = 0;                    // frames shown, kept or handed on
  int32_t calls = 0;
};

// Points the platform's registry at a file of this process for the life of
// the object, where the decoder reads its settings at every VideoOpen.
class DecoderSettings {
 public:
  DecoderSettings();
  ~DecoderSettings();
  DecoderSettings(const DecoderSettings&) = delete;
  DecoderSettings& operator=(const DecoderSettings&) = delete;
  // Writes "DownScale"; false when the registry refuses.
  bool DownScale(uint32_t value);

 private:
  std::string path_;
};

// Appends a sequence end code when the stream lacks one.
std::vector<uint8_t> WithSequenceEnd(std::vector<uint8_t> data);

// Where the coded bytes come from: fills up to `most` bytes at `to` and
// answers how many; 0 at the end of the stream.
using ByteSource = std::function<size_t(uint8_t* to, size_t most)>;

FeedResult FeedStream(const VideoApi& api, const std::vector<uint8_t>& data, const FeedOptions& options);
// The same from a source read as the ring has room (Chunking::Whole then
// fills all the room there is).
FeedResult FeedStream(const VideoApi& api, const ByteSource& source, const FeedOptions& options);

// A source reading an open file, with a sequence end code after its last
// byte when the file lacks one. The file stays the caller's.
ByteSource FileSource(FILE* file);

bool ReadFile(const std::string& path, std::vector<uint8_t>* data);

}  // namespace vdectools
