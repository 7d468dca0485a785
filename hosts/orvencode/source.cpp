/*
 * Supplies the material to be encoded: pictures from a drawn pattern, a Y4M file or a raw file,
 * and 16-bit samples from a WAV file. A caller makes a source with one of the New functions, then
 * calls Next once per picture until it returns false or enough have been read. Next delivers
 * either RGB rows padded to 4 bytes or IYUV planes in a padded layout. FrameFormat and FrameBytes
 * describe these same layouts, so they must change together with the code that fills the buffers.
 */
#include "hosts/orvencode/source.h"

#include <cstring>
#include <fstream>
#include <memory>

#include "hosts/pattern/pattern.h"

namespace orvencode {

namespace {

// The length of a row in a bitmap, rounded up to 4 bytes: 18 pixels of rgb24 take 54 bytes and
// become 56. It knows only the two RGB formats, so IYUV must be handled before calling it.
size_t RowBytes(PixelFormat format, int width) {
  const size_t bytes = static_cast<size_t>(width) * (format == PixelFormat::kRgb24 ? 3 : 4);
  return (bytes + 3) & ~size_t{3};
}

// The size of a frame without padding, as a raw file holds it. Chroma sides round up, so an odd
// size keeps its last column and row: 17x17 takes 289 + 2 * 81 = 451 bytes.
size_t PlanarBytes(int width, int height) {
  const size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  return static_cast<size_t>(width) * height + 2 * cw * ch;
}

// An IYUV frame as the encoder takes it: the three planes in the picture
// layout of the encoder, luma rows 16-aligned wide and the plane 32-aligned
// high, chroma planes half of that, each plane starting at its place
// whatever rows it uses.
size_t PaddedIyuvBytes(int width, int height) {
  // 352x240 becomes 352x256 and takes 135168 bytes, while 720x480 is already aligned. Pack in
  // realtime.cpp works out the same plane offsets for itself, so this layout cannot change here
  // alone.
  const size_t w16 = (width + 15) & ~15, h32 = (height + 31) & ~31;
  return w16 * h32 * 3 / 2;
}

// Fills every byte of `out`: the planes of `tight` at their places and 128
// around them. The storage of `out` is kept from frame to frame.
void PadIyuv(const std::vector<uint8_t>& tight, int width, int height, std::vector<uint8_t>* out) {
  const size_t w16 = (width + 15) & ~15, h32 = (height + 31) & ~31;
  const size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  // resize does not clear storage that is reused, so the steps below must write the padding as
  // well as the picture, or bytes of an earlier frame would remain.
  out->resize(PaddedIyuvBytes(width, height));
  // Copies h rows of w bytes, fills each row's tail up to stride, then fills the rows left below.
  // It needs w <= stride and h <= planeRows, which the rounding above ensures.
  auto place = [](uint8_t* plane, size_t stride, size_t planeRows, const uint8_t* from, size_t w, size_t h) {
    for (size_t y = 0; y < h; ++y) {
      std::memcpy(plane + y * stride, from + y * w, w);
      std::memset(plane + y * stride + w, 128, stride - w);
    }
    std::memset(plane + h * stride, 128, (planeRows - h) * stride);
  };
  uint8_t* luma = out->data();
  // The chroma planes start where the padded planes end, not where the picture does: for 352x240,
  // cb is at 90112 and cr at 112640.
  uint8_t* cb = luma + w16 * h32;
  uint8_t* cr = cb + w16 * h32 / 4;
  const uint8_t* u = tight.data() + size_t(width) * height;
  place(luma, w16, h32, tight.data(), size_t(width), size_t(height));
  place(cb, w16 / 2, h32 / 2, u, cw, ch);
  place(cr, w16 / 2, h32 / 2, u + cw * ch, cw, ch);
}

// Draws its frames from a running counter and has no end: Next always returns true, so the
// caller's frame count must stop the loop.
class PatternSource : public FrameSource {
 public:
  PatternSource(PixelFormat format, int width, int height)
      : format_(format), width_(width), height_(height) {}

  bool Next(std::vector<uint8_t>* pixels) override {
    const int t = frame_++;
    if (format_ == PixelFormat::kIyuv) {
      PadIyuv(orv::pattern::Yuv420Frame(t, width_, height_), width_, height_, pixels);
      return true;
    }
    pixels->assign(FrameBytes(format_, width_, height_), 0);
    const int bpp = format_ == PixelFormat::kRgb24 ? 3 : 4;
    const orv::pattern::PatternFrame pattern(t, width_, height_);
    // Rows are stored from the bottom up, as a bitmap with a positive biHeight expects: picture
    // row 0 goes to the last row of the buffer.
    for (int y = 0; y < height_; ++y)
      pattern.BgrRow(y, pixels->data() + static_cast<size_t>(height_ - 1 - y) * RowBytes(format_, width_), bpp);
    return true;
  }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  PixelFormat Format() const override { return format_; }

 private:
  PixelFormat format_;
  int width_, height_;
  int frame_ = 0;
};

class Y4mSource : public FrameSource {
 public:
  bool Open(const std::string& path, std::string* error) { return reader_.Open(path, error); }
  bool Next(std::vector<uint8_t>* pixels) override {
    const int width = reader_.Width(), height = reader_.Height();
    // A picture whose planes fill whole 16-wide, 32-high layouts already has
    // the encoder's layout: the file's frame goes straight into pixels.
    if (width % 16 == 0 && height % 32 == 0) return reader_.Next(pixels);
    // Reached for sizes such as 352x240, where 240 is not a multiple of 32. At the end of the
    // input pixels is left untouched.
    if (!reader_.Next(&tight_)) return false;
    PadIyuv(tight_, width, height, pixels);
    return true;
  }
  int Width() const override { return reader_.Width(); }
  int Height() const override { return reader_.Height(); }
  PixelFormat Format() const override { return PixelFormat::kIyuv; }
  int RateNum() const override { return reader_.RateNum(); }
  int RateDen() const override { return reader_.RateDen(); }
  // OpenFrames uses this count to limit the frames planned.
  int FrameCount() const override { return reader_.FrameCount(); }

 private:
  orv::media::Y4mReader reader_;
  std::vector<uint8_t> tight_;  // the file's frame, its storage kept from frame to frame
};

// Reads frames back to back from a file without headers, so the size and format given must match
// the file or the frame boundaries shift.
class RawSource : public FrameSource {
 public:
  RawSource(PixelFormat format, int width, int height) : format_(format), width_(width), height_(height) {}
  bool Open(const std::string& path, std::string* error) {
    in_.open(path, std::ios::binary);
    if (!in_) *error = "cannot open " + path;
    return static_cast<bool>(in_);
  }
  bool Next(std::vector<uint8_t>* pixels) override {
    if (format_ == PixelFormat::kIyuv) {
      tight_.resize(PlanarBytes(width_, height_));
      in_.read(reinterpret_cast<char*>(tight_.data()), static_cast<std::streamsize>(tight_.size()));
      // A short read, at the end of the file or in a cut-off last frame, ends the input; the
      // partial frame is dropped.
      if (static_cast<size_t>(in_.gcount()) != tight_.size()) return false;
      PadIyuv(tight_, width_, height_, pixels);
      return true;
    }
    // Rows of the file are unpadded; a bitmap's rows are padded to 4 bytes.
    const size_t row = static_cast<size_t>(width_) * (format_ == PixelFormat::kRgb24 ? 3 : 4);
    const size_t stride = RowBytes(format_, width_);
    pixels->assign(stride * height_, 0);
    // Each row is read to its padded place in file order, and the zeros from assign remain in the
    // padding. When a row comes up short, pixels holds part of a frame and must not be used.
    for (int y = 0; y < height_; ++y) {
      in_.read(reinterpret_cast<char*>(pixels->data() + y * stride), static_cast<std::streamsize>(row));
      if (static_cast<size_t>(in_.gcount()) != row) return false;
    }
    return true;
  }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  PixelFormat Format() const override { return format_; }

 private:
  std::ifstream in_;
  std::vector<uint8_t> tight_;  // an IYUV frame as the file holds it
  PixelFormat format_;
  int width_, height_;
};

}  // namespace

// Names match in lower case only, and *format keeps its value when the name is unknown.
bool ParsePixelFormat(const std::string& name, PixelFormat* format) {
  if (name == "rgb24") *format = PixelFormat::kRgb24;
  else if (name == "rgb32") *format = PixelFormat::kRgb32;
  else if (name == "iyuv") *format = PixelFormat::kIyuv;
  else return false;
  return true;
}

const char* PixelFormatName(PixelFormat format) {
  switch (format) {
    case PixelFormat::kRgb24: return "rgb24";
    case PixelFormat::kRgb32: return "rgb32";
    default: return "iyuv";
  }
}

// The header carries the true picture size, while biSizeImage counts the padded buffer: a 352x240
// IYUV frame gives 135168, not the 126720 of its bare planes.
BITMAPINFOHEADER FrameFormat(PixelFormat format, int width, int height) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  switch (format) {
    case PixelFormat::kRgb24: h.biBitCount = 24; h.biCompression = BI_RGB; break;
    case PixelFormat::kRgb32: h.biBitCount = 32; h.biCompression = BI_RGB; break;
    case PixelFormat::kIyuv: h.biBitCount = 12; h.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V'); break;
  }
  h.biSizeImage = static_cast<DWORD>(FrameBytes(format, width, height));
  return h;
}

size_t FrameBytes(PixelFormat format, int width, int height) {
  if (format == PixelFormat::kIyuv) return PaddedIyuvBytes(width, height);
  return RowBytes(format, width) * height;
}

FrameSource* NewPatternSource(PixelFormat format, int width, int height) {
  return new PatternSource(format, width, height);
}

// The caller owns the source returned. When Open fails, release is not called, so the unique_ptr
// deletes the object and null is returned with the message in *error.
FrameSource* NewY4mSource(const std::string& path, std::string* error) {
  auto s = std::make_unique<Y4mSource>();
  return s->Open(path, error) ? s.release() : nullptr;
}

FrameSource* NewRawSource(const std::string& path, PixelFormat format, int width, int height,
                          std::string* error) {
  auto s = std::make_unique<RawSource>(format, width, height);
  return s->Open(path, error) ? s.release() : nullptr;
}

// *audio is filled only after both checks pass, so a failure leaves it unchanged.
bool ReadWavFile(const std::string& path, PcmAudio* audio, std::string* error) {
  orv::media::WavAudio wav;
  if (!orv::media::ReadWavFile(path, &wav, error)) return false;
  if (wav.bits != 16) {
    *error = path + ": only 16-bit PCM is read";
    return false;
  }
  audio->rate = wav.rate;
  audio->channels = wav.channels;
  // Counts single samples over all channels, so 4 stereo pairs make 8. An odd last byte is
  // dropped: 7 bytes give 3 samples, and the copy below takes 6 bytes.
  audio->samples.resize(wav.bytes.size() / 2);
  std::memcpy(audio->samples.data(), wav.bytes.data(), audio->samples.size() * 2);
  return true;
}

}  // namespace orvencode
