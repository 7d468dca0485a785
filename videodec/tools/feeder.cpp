/*
 * Drives the decoder library over a whole stream: binds its entry points, keeps its ring buffer
 * supplied and collects the pictures it shows. FeedStream pulls bytes from a ByteSource through
 * Feeder into the ring and repeats a library call while it asks for more data. Feeder and the
 * library share one VideoStreamContext, where Feeder advances writeOffset and only reads
 * readOffset. Shown pictures pass through KeepFrame to FeedResult or the onFrame callback.
 * VideoApi::Load has to succeed first, and a reduction has to be both written through
 * DecoderSettings and given in FeedOptions.
 */
#include "feeder.h"

#include "win32/modules.h"
#include "win32/registry.h"

#include <emmintrin.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <random>

namespace vdectools {

std::string ProgramFolder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "./";
  // readlink writes no terminator; the size passed above leaves room for this one.
  path[n] = 0;
  std::string s(path);
  // Keeps the slash: "/opt/x/tool" gives "/opt/x/".
  return s.substr(0, s.rfind('/') + 1);
}

template <class T>
static bool Bind(void* module, const char* name, T* slot) {
  *slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name)));
  return *slot != nullptr;
}

bool VideoApi::Load(const std::string& file, std::string* error) {
  std::string path = file.find('/') == std::string::npos ? ProgramFolder() + file : file;
  module = LoadLibraryA(path.c_str());
  if (!module) {
    if (error) *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // The chain stops at the first missing name, so the pointers after it keep their earlier values.
  bool ok = Bind(module, "VideoOpen", &open) && Bind(module, "VideoClose", &close) &&
            Bind(module, "VideoGetFormat", &getFormat) && Bind(module, "VideoDecode", &decode) &&
            Bind(module, "VideoSearchStartCode", &searchStartCode) &&
            Bind(module, "VideoDecodeStart", &decodeStart) && Bind(module, "VideoDecodePanScan", &decodePanScan) &&
            Bind(module, "VideoDecodeField", &decodeField) &&
            Bind(module, "VideoDecodeStartField", &decodeStartField) &&
            Bind(module, "VideoGetSequenceHeaderInfo", &getSequenceHeaderInfo) &&
            Bind(module, "VideoSetMCASFunc", &setMcasFunc) &&
            Bind(module, "VideoSetDiscontinuty", &setDiscontinuty) &&
            Bind(module, "VideoGetPictureInfo", &getPictureInfo);
  if (!ok && error) *error = "an entry point is missing";
  return ok;
}

// The entry point pointers are not cleared, so they must not be called after this until Load has
// succeeded again.
void VideoApi::Unload() {
  if (module) FreeLibrary(static_cast<HMODULE>(module));
  module = nullptr;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  data->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data->insert(data->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// The process id in the name keeps programs running at the same time from sharing settings.
DecoderSettings::DecoderSettings() : path_("/tmp/vdec-settings-" + std::to_string(getpid())) {
  setenv("ORV_REGISTRY", path_.c_str(), 1);
}

DecoderSettings::~DecoderSettings() {
  unsetenv("ORV_REGISTRY");
  std::remove(path_.c_str());
}

bool DecoderSettings::DownScale(uint32_t value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\MPEG Decoder", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  const DWORD word = value;
  const bool ok =
      RegSetValueExA(key, "DownScale", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&word), sizeof word) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

std::vector<uint8_t> WithSequenceEnd(std::vector<uint8_t> data) {
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
  // The size test comes first because the comparison reads the four bytes before the end.
  if (data.size() < 4 || std::memcmp(data.data() + data.size() - 4, kEnd, 4) != 0)
    data.insert(data.end(), kEnd, kEnd + 4);
  return data;
}

namespace {

// The writing side of the ring. It holds the source by reference, so the source must outlive it.
// The ring is allocated 8 zero bytes longer than ringSize, which covers the bytes past the end
// that the library may read.
class Feeder {
 public:
  Feeder(const ByteSource& source, const FeedOptions& o)
      : source_(source), options_(o), ring_(size_t(o.ringSize) + 8, 0), random_(o.seed) {
    ctx_.ringBase = ring_.data();
    ctx_.ringSize = o.ringSize;
  }
  VideoStreamContext& ctx() { return ctx_; }

  // Adds one chunk; false when nothing could be added.
  bool Feed() {
    size_t want;
    switch (options_.chunking) {
      case Chunking::Whole: want = SIZE_MAX; break;
      case Chunking::Byte: want = 1; break;
      default: want = 1 + random_() % 4096; break;
    }
    const int32_t R = ctx_.ringSize;
    // One byte stays free, so equal offsets mean an empty ring and not a full one. With R 16, read
    // 5 and write 12 the space is (5 - 12 - 1 + 16) % 16 = 8: four bytes up to the end, then four
    // from the start.
    const size_t space = size_t((ctx_.readOffset - ctx_.writeOffset - 1 + R) % R);
    size_t n = std::min(want, space), added = 0;
    while (added < n) {
      const size_t piece = std::min(n - added, size_t(R - ctx_.writeOffset));
      const size_t got = source_(ring_.data() + ctx_.writeOffset, piece);
      if (got == 0) break;
      ctx_.writeOffset += int32_t(got);
      if (ctx_.writeOffset == R) ctx_.writeOffset = 0;
      added += got;
    }
    // False covers both a full ring and an exhausted source; either way, repeating the library
    // call would bring it nothing new.
    return added > 0;
  }

 private:
  const ByteSource& source_;
  FeedOptions options_;
  std::vector<uint8_t> ring_;
  std::mt19937 random_;
  VideoStreamContext ctx_{};
};

// Horizontal and vertical reduction shifts of a DownScale value (0 for full
// size and for values outside 1 to 5).
int ShiftX(int32_t downScale) { return downScale >= 1 && downScale <= 3 ? 1 : downScale == 4 || downScale == 5 ? 2 : 0; }
// Only 2 halves the height; the other reductions narrow the lines alone.
int ShiftY(int32_t downScale) { return downScale == 2 ? 1 : 0; }

// Copies the shown picture: luma lines and interleaved chroma lines of the
// (reduced) store width apart, or at full size in output modes 10 to 15
// two chroma planes of half the store width.
void KeepFrame(FeedResult& out, const VideoStreamContext& ctx, const FeedOptions& options, std::vector<uint8_t>& f) {
  const int32_t outputMode = options.outputMode, downScale = options.downScale;
  const int32_t w = out.width, h = out.height, cw = out.chromaWidth, ch = out.chromaHeight;
  // The store is whole macroblocks wide and the reduction applies after rounding: a width of 1400
  // gives 1408, or 704 when halved, while 700 bytes of each line are kept.
  const int32_t W = (int32_t(out.info.horizontalSize) + 15) / 16 * 16 >> ShiftX(downScale);
  // A caller that takes the frame as it comes reads the luma lines where
  // they are.
  const size_t lumaBytes = options.onFrame ? 0 : size_t(w) * h;
  f.resize(lumaBytes + 2 * size_t(cw) * ch);
  uint8_t* y = f.data();
  uint8_t* u = y + lumaBytes;
  uint8_t* v = u + size_t(cw) * ch;
  if (!options.onFrame)
    for (int32_t j = 0; j < h; ++j) std::memcpy(y + size_t(j) * w, ctx.showLuma + size_t(j) * W, size_t(w));
  const bool planar = (outputMode % 100) >= 10;
  if (planar) {
    const int32_t cW = W / 2;
    // The second plane starts after the store's full chroma rows, not the cropped ones: a
    // progressive picture 1080 lines high has 544 rows, of which 540 are copied.
    const size_t plane = size_t(cW) * size_t(out.chromaRows);
    for (int32_t j = 0; j < ch; ++j) {
      std::memcpy(u + size_t(j) * cw, ctx.showChroma + size_t(j) * cW, size_t(cw));
      std::memcpy(v + size_t(j) * cw, ctx.showChroma + plane + size_t(j) * cW, size_t(cw));
    }
  } else {
    for (int32_t j = 0; j < ch; ++j) {
      const uint8_t* line = ctx.showChroma + size_t(j) * W;
      uint8_t* uLine = u + size_t(j) * cw;
      uint8_t* vLine = v + size_t(j) * cw;
      int32_t i = 0;
      // Sixteen pairs at a time: the even bytes are Cb, the odd ones Cr.
      const __m128i low = _mm_set1_epi16(0xFF);
      for (; i + 16 <= cw; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 2 * i + 16));
        // Masking or shifting leaves 16-bit values of at most 255, so the saturating pack changes
        // none of them.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uLine + i),
                         _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(vLine + i),
                         _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
      }
      // Takes the pairs left over, so that no load reads past the cropped line: of 360 pairs, 352
      // go above and 8 here.
      for (; i < cw; ++i) {
        uLine[i] = line[2 * i];
        vLine[i] = line[2 * i + 1];
      }
    }
  }
  ++out.frameCount;
  // The view points into the decoder's store and into f, which the next frame overwrites. Without
  // a callback f is moved away, and the next resize allocates it anew.
  if (options.onFrame) options.onFrame(FrameView{ctx.showLuma, w, h, W, f.data(), f.size()});
  else out.frames.push_back(std::move(f));
}

}  // namespace

ByteSource FileSource(FILE* file) {
  struct State {
    uint8_t tail[4] = {};  // the last four bytes read
    size_t read = 0;
    int endBytes = -1;  // of the added end code still to give; -1 until the file ends
  };
  // Shared, because copies of a std::function must continue from the same position and tail.
  auto state = std::make_shared<State>();
  return [file, state](uint8_t* to, size_t most) -> size_t {
    static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
    State& s = *state;
    if (s.endBytes < 0) {
      const size_t n = std::fread(to, 1, most, file);
      // Shifts in at most the last four bytes of a read, so an end code split over several short
      // reads is still recognised.
      for (size_t i = n > 4 ? n - 4 : 0; i < n; ++i) {
        std::memmove(s.tail, s.tail + 1, 3);
        s.tail[3] = to[i];
      }
      s.read += n;
      // A request for 0 bytes would also count as the end of the file; Feed asks for at least one.
      if (n) return n;
      // The tail starts as zeros, so without the count a file holding just 01 B7 would seem to end
      // in the full code.
      s.endBytes = s.read >= 4 && std::memcmp(s.tail, kEnd, 4) == 0 ? 0 : 4;
    }
    const size_t n = std::min(most, size_t(s.endBytes));
    // Continues where the last call stopped: with 3 bytes still to give, it copies from the second
    // byte of the code.
    std::memcpy(to, kEnd + 4 - s.endBytes, n);
    s.endBytes -= int(n);
    return n;
  };
}

FeedResult FeedStream(const VideoApi& api, const std::vector<uint8_t>& data, const FeedOptions& options) {
  size_t fed = 0;
  // Passes the bytes on unchanged; a caller that needs an end code adds it with WithSequenceEnd
  // beforehand.
  ByteSource source = [&](uint8_t* to, size_t most) {
    const size_t n = std::min(most, data.size() - fed);
    std::memcpy(to, data.data() + fed, n);
    fed += n;
    return n;
  };
  return FeedStream(api, source, options);
}

FeedResult FeedStream(const VideoApi& api, const ByteSource& source, const FeedOptions& options) {
  FeedResult out;
  std::vector<uint8_t> frame;
  Feeder feeder(source, options);
  VideoStreamContext& ctx = feeder.ctx();
  feeder.Feed();

  // Calls `call` until it stops asking for data.
  auto run = [&](auto&& call) {
    for (;;) {
      int32_t rc = call();
      ++out.calls;
      if (rc != VIDEO_NEED_MORE_DATA) return rc;
      if (!feeder.Feed()) return rc;
    }
  };

  int32_t rc = run([&] { return api.open(&ctx, &out.info); });
  if (rc != VIDEO_OK) {
    out.result = rc;
    out.error = "VideoOpen answered " + std::to_string(rc);
    return out;
  }
  const int sx = ShiftX(options.downScale), sy = ShiftY(options.downScale);
  out.width = int32_t(out.info.horizontalSize) >> sx;
  out.height = int32_t(out.info.verticalSize) >> sy;
  out.chromaWidth = (int32_t(out.info.horizontalSize) + 1) / 2 >> sx;
  out.chromaHeight = (int32_t(out.info.verticalSize) + 1) / 2 >> sy;
  int progressive = 1;
  api.getSequenceHeaderInfo(&progressive);
  // Interlaced sequences round up to pairs of macroblock rows: 720 lines make 45 rows when
  // progressive but 46 otherwise, so 360 or 368 chroma rows.
  const int32_t mbHeight = progressive ? (int32_t(out.info.verticalSize) + 15) / 16 : 2 * ((int32_t(out.info.verticalSize) + 31) / 32);
  out.chromaRows = 8 * mbHeight;

  VideoFieldRequest request{};
  request.outputMode = options.outputMode;
  request.oneField = options.oneField;
  rc = run([&] {
    return options.framePath ? api.decodeStart(&ctx) : api.decodeStartField(&ctx, &request);
  });
  for (;;) {
    if (rc != VIDEO_OK && rc != VIDEO_SEQUENCE_END) {
      out.result = rc;
      out.error = "decoding answered " + std::to_string(rc) + " after " + std::to_string(out.frameCount) +
                  " frames";
      break;
    }
    if (rc == VIDEO_SEQUENCE_END) {
      // The last picture can arrive together with the end code, so it is kept here before leaving.
      if (ctx.showLuma) KeepFrame(out, ctx, options, frame);
      out.result = rc;
      break;
    }
    rc = run([&] {
      // Cleared before each attempt, so a pointer set afterwards means this call showed a picture;
      // a stale one would be counted twice.
      ctx.showLuma = ctx.showChroma = nullptr;
      return options.framePath ? api.decode(&ctx) : api.decodeField(&ctx, &request);
    });
    // A picture that comes with VIDEO_SEQUENCE_END is left to the top of the loop, which keeps it
    // once.
    if (rc == VIDEO_OK && ctx.showLuma) KeepFrame(out, ctx, options, frame);
  }
  // Reached from both exits of the loop; a failed open has already returned without closing.
  api.close();
  return out;
}

}  // namespace vdectools
