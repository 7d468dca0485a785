// KxDecode.dll's reading entry points, bound as programs bind them, and
// the pictures they return compared with ffmpeg's decode.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "mdaccess/mdaccess.h"
#include "outside/kxdisp/kxdisp.h"
#include "pattern_frames.h"
#include "win32/modules.h"

namespace mdtest {

// The caller must name the pointer type that matches the export, since nothing here checks it. A
// name the module does not export gives null, which is passed on as it is.
template <class F>
F Entry(HMODULE m, const char* name) {
  // The step through void* keeps compilers from warning about a cast between unrelated function
  // types.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// Holds the library loaded for as long as the object lives, so the bound pointers must not be
// called after it is destroyed.
struct MdApi {
  MdApi() {
    module = LoadLibraryA((ProgramFolder() + "KxDecode.dll").c_str());
    // Throwing here leaves the object unconstructed, so the destructor does not run and
    // FreeLibrary never sees a null module.
    if (!module) throw orv::test::PeerError("KxDecode.dll does not load");
    videoBegin = Entry<PFN_mdReadVideoBegin>(module, "mdReadVideoBegin");
    video = Entry<PFN_mdReadVideo>(module, "mdReadVideo");
    videoEnd = Entry<PFN_mdReadVideoEnd>(module, "mdReadVideoEnd");
    audioBegin = Entry<PFN_mdReadAudioBegin>(module, "mdReadAudioBegin");
    audio = Entry<PFN_mdReadAudio>(module, "mdReadAudio");
    audioEnd = Entry<PFN_mdReadAudioEnd>(module, "mdReadAudioEnd");
    keepcutInfo = Entry<PFN_mdGetKeepcutInfo>(module, "mdGetKeepcutInfo");
    videoFrameInfo = Entry<PFN_mdGetVideoFrameInfo>(module, "mdGetVideoFrameInfo");
    audioSampleInfo = Entry<PFN_mdGetAudioSampleInfo>(module, "mdGetAudioSampleInfo");
    iBegin = Entry<PFN_mdReadVideoGetIPictureBegin>(module, "mdReadVideoGetIPictureBegin");
    iPicture = Entry<PFN_mdReadVideoGetIPicture>(module, "mdReadVideoGetIPicture");
    iSearch = Entry<PFN_mdReadVideoSearchIPicture>(module, "mdReadVideoSearchIPicture");
    iEnd = Entry<PFN_mdReadVideoGetIPictureEnd>(module, "mdReadVideoGetIPictureEnd");
    open = Entry<PFN_mdOpen>(module, "mdOpen");
    close = Entry<PFN_mdClose>(module, "mdClose");
    put = Entry<PFN_mdPut>(module, "mdPut");
    seek = Entry<PFN_mdSeek>(module, "mdSeek");
  }
  ~MdApi() { FreeLibrary(module); }
  // A copy would hold the same handle and free it a second time.
  MdApi(const MdApi&) = delete;
  MdApi& operator=(const MdApi&) = delete;

  HMODULE module = nullptr;
  PFN_mdReadVideoBegin videoBegin = nullptr;
  PFN_mdReadVideo video = nullptr;
  PFN_mdReadVideoEnd videoEnd = nullptr;
  PFN_mdReadAudioBegin audioBegin = nullptr;
  PFN_mdReadAudio audio = nullptr;
  PFN_mdReadAudioEnd audioEnd = nullptr;
  PFN_mdGetKeepcutInfo keepcutInfo = nullptr;
  PFN_mdGetVideoFrameInfo videoFrameInfo = nullptr;
  PFN_mdGetAudioSampleInfo audioSampleInfo = nullptr;
  PFN_mdReadVideoGetIPictureBegin iBegin = nullptr;
  PFN_mdReadVideoGetIPicture iPicture = nullptr;
  PFN_mdReadVideoSearchIPicture iSearch = nullptr;
  PFN_mdReadVideoGetIPictureEnd iEnd = nullptr;
  PFN_mdOpen open = nullptr;
  PFN_mdClose close = nullptr;
  PFN_mdPut put = nullptr;
  PFN_mdSeek seek = nullptr;
};

// A 32-bit picture as mdReadVideo returns it: the header, then bottom-up rows.
struct Picture {
  int width = 0, height = 0;
  // Row 0 is the bottom of the picture. Rows need no padding, as four bytes a pixel already end on
  // a 4-byte boundary.
  std::vector<uint8_t> pixels;  // width x height x 4, bottom-up
};

// Copies the pixels out, so the result stays valid when the buffer is reused. The header's own
// sizes decide how much is read: 352 x 240 takes 337920 bytes after it, so both must be filled in
// and positive.
inline Picture CopyPicture(const void* frameBuffer) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, frameBuffer, sizeof h);
  Picture p;
  p.width = h.biWidth;
  p.height = h.biHeight;
  const auto* bytes = static_cast<const uint8_t*>(frameBuffer) + sizeof h;
  p.pixels.assign(bytes, bytes + size_t(p.width) * p.height * 4);
  return p;
}

// The frame number the pattern carries, read from the picture's green
// channel (the pattern's number blocks are grey).
inline int PatternNumber(const Picture& p) {
  // Rows are turned top-down on the way: with a height of 240, y 0 reads stored row 239. The + 1
  // picks green out of B, G, R.
  std::vector<uint8_t> luma(size_t(p.width) * p.height);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      luma[size_t(y) * p.width + x] = p.pixels[(size_t(p.height - 1 - y) * p.width + x) * 4 + 1];
  return orv::test::ReadPatternNumber(luma.data(), size_t(p.width), p.width, p.height);
}

// ffmpeg's pictures of a file converted to 32 bits by KxDisp.dll's own
// conversion (so that the comparison sees only the decoders' differences).
class ReferenceFrames {
 public:
  ReferenceFrames(const fs::path& file, const fs::path& work) {
    orv::test::DecodeToYuv(file, work);
    orv::test::ProbeOptions options;
    options.countFrames = false;
    const auto info = orv::test::Probe(file, options);
    width_ = info.Video().width;
    height_ = info.Video().height;
    // Raw planes carry no dimensions, so the probed size is what divides the file into frames.
    yuv_ = orv::test::ReadYuv420(work, width_, height_);
    display_ = LoadLibraryA((ProgramFolder() + "KxDisp.dll").c_str());
    if (!display_) throw orv::test::PeerError("KxDisp.dll does not load");
    ini_ = Entry<PFN_dvDispDrawToMemIni>(display_, "dvDispDrawToMemIni");
    draw_ = Entry<PFN_dvDispDrawToMem>(display_, "dvDispDrawToMem");
    fini_ = Entry<PFN_dvDispDrawToMemFini>(display_, "dvDispDrawToMemFini");
    // Prepares the conversion once; Frame passes the same 1280, width and height to each draw.
    ini_(1280, width_, height_);
  }
  ~ReferenceFrames() {
    // Must come before FreeLibrary, which may unmap the code it calls.
    fini_();
    FreeLibrary(display_);
  }
  size_t count() const { return yuv_.FrameCount(); }

  // Rebuilds frame n in the layout the display library takes, luma plus interleaved chroma with
  // padded rows, and converts that to a 32-bit picture.
  Picture Frame(size_t n) const {
    // Row stride rounded up to a multiple of 16: 350 becomes 352, and 352 stays.
    const int w16 = (width_ + 15) & ~15;
    const auto f = yuv_.Frame(n);
    std::vector<uint8_t> luma(size_t(w16) * height_), chroma(size_t(w16) * (height_ / 2));
    // Chroma sides round up. At 352 x 240 they are 176 x 120, so U starts at byte 84480 and V at
    // 105600.
    const int cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
    const uint8_t* u = f.data() + size_t(width_) * height_;
    const uint8_t* v = u + size_t(cw) * ch;
    // Copied row by row because source rows are width_ apart and target rows w16.
    for (int y = 0; y < height_; ++y) std::memcpy(&luma[size_t(y) * w16], f.data() + size_t(y) * width_, width_);
    for (int y = 0; y < height_ / 2; ++y)
      for (int x = 0; x < cw; ++x) {
        // U goes to even bytes and V to odd ones: with w16 352, y 1 and x 2 fill bytes 356 and
        // 357.
        chroma[size_t(y) * w16 + 2 * x] = u[size_t(y) * cw + x];
        chroma[size_t(y) * w16 + 2 * x + 1] = v[size_t(y) * cw + x];
      }
    DvPlanes planes{luma.data(), chroma.data()};
    std::vector<uint8_t> buffer(sizeof(BITMAPINFOHEADER) + size_t(width_) * height_ * 4);
    // CopyPicture takes the picture's size from this header, so it is written before the
    // conversion.
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width_;
    h.biHeight = height_;
    h.biPlanes = 1;
    h.biBitCount = 32;
    std::memcpy(buffer.data(), &h, sizeof h);
    if (draw_(&planes, buffer.data(), 1280, width_, height_) != 0) throw orv::test::PeerError("conversion failed");
    return CopyPicture(buffer.data());
  }

 private:
  int width_ = 0, height_ = 0;
  orv::test::Yuv420Video yuv_;
  HMODULE display_ = nullptr;
  PFN_dvDispDrawToMemIni ini_ = nullptr;
  PFN_dvDispDrawToMem draw_ = nullptr;
  PFN_dvDispDrawToMemFini fini_ = nullptr;
};

// PSNR of the colour bytes (B, G, R) of two pictures of one size.
inline double RgbPsnr(const Picture& a, const Picture& b) {
  double sum = 0;
  size_t n = 0;
  // Stops at the shorter picture, so sizes that differ are not reported; callers compare pictures
  // of one size.
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    // The fourth byte of a pixel is no colour and would distort the mean.
    if (i % 4 == 3) continue;
    const double d = double(a.pixels[i]) - double(b.pixels[i]);
    sum += d * d;
    ++n;
  }
  // Identical or empty pictures have no finite ratio and get the fixed value. A difference of 2 in
  // every colour byte gives a mean square error of 4.
  return n == 0 || sum == 0 ? orv::test::kIdenticalPsnr : orv::test::PsnrFromMse(sum / double(n));
}

}  // namespace mdtest
