// Decoding and generating with ffmpeg; whole files, Y4M and WAV.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "peers.h"

namespace orv::test {

namespace {

std::string Num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// The rate goes to ffmpeg as a fraction, so 30000/1001 stays exact instead of being rounded to a
// decimal.
std::string Lavfi(const VideoSource& s) {
  if (s.width <= 0 || s.height <= 0 || s.rateNum <= 0 || s.rateDen <= 0 || s.frames <= 0) {
    throw PeerError("VideoSource: size, rate and frame count must be positive");
  }
  return "testsrc2=size=" + std::to_string(s.width) + "x" + std::to_string(s.height) +
         ":rate=" + std::to_string(s.rateNum) + "/" + std::to_string(s.rateDen);
}

// testsrc2 has no end of its own, so -frames:v is what stops ffmpeg. It is an output option:
// callers append further output options and then the path.
Args TestsrcArgs(const VideoSource& s) {
  return {"-f", "lavfi", "-i", Lavfi(s), "-frames:v", std::to_string(s.frames)};
}

// ffmpeg applies options to the next file named, so the decoder flags and the forced input format
// must come before -i. Whatever a caller appends afterwards belongs to the output.
Args DecoderArgs(const fs::path& in, const DecodeOptions& o, char kind) {
  Args args;
  if (o.bitexact) {
    if (kind == 'v') args.insert(args.end(), {"-flags:v", "+bitexact", "-idct", "simple"});
    else args.insert(args.end(), {"-flags:a", "+bitexact"});
  }
  if (!o.inputFormat.empty()) args.insert(args.end(), {"-f", o.inputFormat});
  args.insert(args.end(), {"-i", in.string()});
  return args;
}

// The top byte is widened before its shift, because a value of 0x80 or more would not fit a signed
// int there; the lower three bytes do fit. Bytes 24 01 00 00 (hex) give 0x124, which is 292.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// "n:d" of a Y4M tag; false when malformed.
bool Ratio(const std::string& s, int& num, int& den) {
  // Parsed into locals so that num and den keep their old values when the text is malformed.
  int n = 0, d = 0;
  char colon = 0;
  std::istringstream in(s);
  // Reading d must run into the end of the text: "25:1" passes, while "25:1x" stops at the x and
  // is refused. Zero is accepted, so an aspect of "0:0" goes through.
  if (!(in >> n >> colon >> d) || colon != ':' || !in.eof()) return false;
  num = n;
  den = d;
  return true;
}

// A picture dimension of a Y4M header; 0 when it is not a sane number.
int Dimension(const std::string& s) {
  // At most six digits means stoi cannot overflow, and a sign is refused because it is not a
  // digit. "999999" still passes here; ReadY4m applies the upper limit.
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoi(s);
}

// Runs a decode; with strict, anything ffmpeg logged (it logs errors only)
// fails it even when ffmpeg concealed the damage and exited with 0.
void Decode(const Args& args, const DecodeOptions& o) {
  RunResult r = Ffmpeg(args);
  if (o.strict && !r.err.empty()) throw PeerError("decode reported errors: " + r.Describe());
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoding

void DecodeToYuv(const fs::path& in, const fs::path& outYuv, const DecodeOptions& options) {
  Args args = DecoderArgs(in, options, 'v');
  // With passthrough ffmpeg neither repeats nor drops frames to hold a steady rate, so the file
  // has the frames the decoder put out.
  args.insert(args.end(), {"-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo",
                           "-pix_fmt", "yuv420p", outYuv.string()});
  Decode(args, options);
}

void DecodeToWav(const fs::path& in, const fs::path& outWav, const DecodeOptions& options) {
  Args args = DecoderArgs(in, options, 'a');
  // The -bitexact after the input acts on the WAV writer, which then leaves out its own version
  // tag; the one DecoderArgs adds acts on the decoder.
  args.insert(args.end(), {"-map", "0:a:0", "-c:a", "pcm_s16le", "-bitexact", "-f", "wav",
                           outWav.string()});
  Decode(args, options);
}

void DecodeToRawS16(const fs::path& in, const fs::path& outRaw, const DecodeOptions& options) {
  Args args = DecoderArgs(in, options, 'a');
  // The output has no header, so ReadWav cannot take it; a reader must already know the rate and
  // channel count.
  args.insert(args.end(), {"-map", "0:a:0", "-c:a", "pcm_s16le", "-f", "s16le", outRaw.string()});
  Decode(args, options);
}

// ---------------------------------------------------------------------------
// Generating

void MakeTestsrcY4m(const VideoSource& source, const fs::path& out) {
  Args args = TestsrcArgs(source);
  args.insert(args.end(), {"-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", out.string()});
  Ffmpeg(args);
}

void MakeTestsrcYuv(const VideoSource& source, const fs::path& out) {
  Args args = TestsrcArgs(source);
  // Raw frames carry no size: whoever reads them back, as with ReadYuv420, has to supply the same
  // width and height.
  args.insert(args.end(), {"-pix_fmt", "yuv420p", "-f", "rawvideo", out.string()});
  Ffmpeg(args);
}

void MakeTestsrcYuy2(const VideoSource& source, const fs::path& out) {
  Args args = TestsrcArgs(source);
  args.insert(args.end(), {"-pix_fmt", "yuyv422", "-f", "rawvideo", out.string()});
  Ffmpeg(args);
}

void MakeTestsrcRgb(const VideoSource& source, RgbLayout layout, RowOrder rows, const fs::path& out) {
  Args args = TestsrcArgs(source);
  // The flip happens in the filter, before the raw writer, so the file begins with the bottom row
  // of the picture.
  if (rows == RowOrder::kBottomUp) args.insert(args.end(), {"-vf", "vflip"});
  const char* fmt = layout == RgbLayout::kRgb24 ? "rgb24" : layout == RgbLayout::kBgr24 ? "bgr24" : "bgra";
  args.insert(args.end(), {"-pix_fmt", fmt, "-f", "rawvideo", out.string()});
  Ffmpeg(args);
}

void MakeSineWav(const SineSource& s, const fs::path& out) {
  // Written as !(seconds > 0) so that NaN is refused too; seconds <= 0 would let it through.
  if (s.frequency <= 0 || s.sampleRate <= 0 || s.channels <= 0 || !(s.seconds > 0)) {
    throw PeerError("SineSource: frequency, rate, channels and length must be positive");
  }
  std::string src = "sine=frequency=" + std::to_string(s.frequency) +
                    ":sample_rate=" + std::to_string(s.sampleRate) + ":duration=" + Num(s.seconds);
  // The mono tone is copied into every channel at full level (a plain
  // up-mix would lower it by 3 dB).
  std::string pan = "pan=" + std::to_string(s.channels) + "c";
  // Two channels give "pan=2c|c0=c0|c1=c0".
  for (int c = 0; c < s.channels; ++c) pan += "|c" + std::to_string(c) + "=c0";
  Ffmpeg({"-f", "lavfi", "-i", src, "-af", pan, "-c:a", "pcm_s16le", "-bitexact", "-f", "wav",
          out.string()});
}

// ---------------------------------------------------------------------------
// Whole files

std::vector<uint8_t> ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw PeerError("cannot open " + file.string());
  // The extra parentheses stop this from being parsed as a function declaration. Stream buffer
  // iterators keep whitespace bytes, and an empty file gives an empty vector, not an error.
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw PeerError("cannot read " + file.string());
  return data;
}

void CopyPlatformLibraries(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::directory_iterator(from)) {
    const std::string name = entry.path().filename().string();
    // Only a final ".so" counts: "liborvx.so.1" has the extension ".1" and is passed over.
    // Subdirectories are not searched, and the target directory must already exist.
    if (name.starts_with("liborv") && entry.path().extension() == ".so")
      fs::copy_file(entry.path(), to / name, fs::copy_options::overwrite_existing);
  }
}

void WriteFile(const fs::path& file, std::span<const uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw PeerError("cannot write " + file.string());
}

// ---------------------------------------------------------------------------
// Y4M and raw 4:2:0

size_t Yuv420Video::FrameBytes() const {
  // Chroma sizes round up for odd pictures: 5x3 has 3x2 chroma planes, so 15 + 2 * 6 = 27 bytes.
  size_t cw = (static_cast<size_t>(width) + 1) / 2, ch = (static_cast<size_t>(height) + 1) / 2;
  return static_cast<size_t>(width) * height + 2 * cw * ch;
}

size_t Yuv420Video::FrameCount() const {
  size_t fb = FrameBytes();
  // An empty picture size gives 0 here instead of a division by zero. Bytes after the last whole
  // frame are not counted.
  return fb ? data.size() / fb : 0;
}

std::span<const uint8_t> Yuv420Video::Frame(size_t i) const {
  // Checked first because subspan past the end is undefined. The returned span points into data
  // and is valid only while data is neither resized nor replaced.
  if (i >= FrameCount()) throw PeerError("frame " + std::to_string(i) + " out of range");
  return std::span<const uint8_t>(data).subspan(i * FrameBytes(), FrameBytes());
}

Yuv420Video ReadY4m(const fs::path& file) {
  std::vector<uint8_t> bytes = ReadFile(file);
  // Builds the exception without throwing it; each caller writes the throw itself.
  auto fail = [&](const std::string& why) { return PeerError(file.string() + ": " + why); };
  const size_t kMaxLine = 4096;
  auto lineEnd = [&](size_t from) {
    // The cap stops the search early in a large file that has no newline near its start.
    size_t limit = std::min(bytes.size(), from + kMaxLine);
    for (size_t i = from; i < limit; ++i) {
      if (bytes[i] == '\n') return i;
    }
    throw fail("header line without an end");
  };

  size_t end = lineEnd(0);
  std::istringstream header(std::string(bytes.begin(), bytes.begin() + end));
  std::string magic, tag;
  header >> magic;
  if (magic != "YUV4MPEG2") throw fail("not a YUV4MPEG2 file");
  Yuv420Video v;
  v.interlace = '?';
  while (header >> tag) {
    // Extraction never yields an empty tag, so tag[0] and substr(1) are valid. A bare "W" leaves
    // an empty value, which Dimension turns into 0 and the size check refuses.
    std::string value = tag.substr(1);
    switch (tag[0]) {
      case 'W': v.width = Dimension(value); break;
      case 'H': v.height = Dimension(value); break;
      case 'F':
        if (!Ratio(value, v.rateNum, v.rateDen)) throw fail("bad frame rate " + tag);
        break;
      case 'A':
        if (!Ratio(value, v.aspectNum, v.aspectDen)) throw fail("bad aspect " + tag);
        break;
      case 'I': v.interlace = value.empty() ? '?' : value[0]; break;
      case 'C':
        // The accepted variants differ in chroma siting, which is not kept. A header without a C
        // tag is taken as 4:2:0, while "420p10" is refused.
        if (value != "420" && value != "420jpeg" && value != "420paldv" && value != "420mpeg2") {
          throw fail("colour space " + value + " is not 4:2:0");
        }
        break;
      default: break;  // X tags and others carry nothing we need
    }
  }
  // Besides refusing missing tags, this keeps a frame between 3 and 402653184 bytes, so the loop
  // below can rely on a nonzero size.
  if (v.width <= 0 || v.height <= 0 || v.width > 16384 || v.height > 16384) {
    throw fail("bad picture size");
  }

  size_t frameBytes = v.FrameBytes();
  size_t pos = end + 1;
  while (pos < bytes.size()) {
    size_t e = lineEnd(pos);
    // The length test keeps memcmp inside the line. Parameters between FRAME and the newline are
    // skipped.
    if (e - pos < 5 || std::memcmp(&bytes[pos], "FRAME", 5) != 0) {
      throw fail("frame " + std::to_string(v.FrameCount()) + " has no FRAME marker");
    }
    pos = e + 1;
    // pos is at most bytes.size() here, as the newline lay inside the buffer, so the subtraction
    // cannot wrap. FrameCount() counts the frames already copied, which makes it the index of the
    // failing one.
    if (bytes.size() - pos < frameBytes) {
      throw fail("frame " + std::to_string(v.FrameCount()) + " is truncated");
    }
    v.data.insert(v.data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                  bytes.begin() + static_cast<std::ptrdiff_t>(pos + frameBytes));
    pos += frameBytes;
  }
  return v;
}

void WriteY4m(const fs::path& file, const Yuv420Video& v) {
  // The size tests come first so that the remainder is never taken by zero. Empty data passes and
  // gives a header alone.
  if (v.width <= 0 || v.height <= 0 || v.data.size() % v.FrameBytes() != 0) {
    throw PeerError("WriteY4m: size and data do not make whole frames");
  }
  std::string header = "YUV4MPEG2 W" + std::to_string(v.width) + " H" + std::to_string(v.height) +
                       " F" + std::to_string(v.rateNum) + ":" + std::to_string(v.rateDen) +
                       " I" + std::string(1, v.interlace) + " A" + std::to_string(v.aspectNum) +
                       ":" + std::to_string(v.aspectDen) + " C420jpeg\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  const char frame[] = "FRAME\n";
  for (size_t i = 0; i < v.FrameCount(); ++i) {
    // Six bytes: the marker and its newline, without the terminating zero of the array.
    out.insert(out.end(), frame, frame + 6);
    auto f = v.Frame(i);
    out.insert(out.end(), f.begin(), f.end());
  }
  WriteFile(file, out);
}

Yuv420Video ReadYuv420(const fs::path& file, int width, int height) {
  Yuv420Video v;
  v.width = width;
  v.height = height;
  // Must precede the remainder below, which would divide by zero for an empty picture.
  if (width <= 0 || height <= 0) throw PeerError("ReadYuv420: bad picture size");
  v.data = ReadFile(file);
  if (v.data.size() % v.FrameBytes() != 0) {
    throw PeerError(file.string() + ": " + std::to_string(v.data.size()) +
                    " bytes is not a whole number of " + std::to_string(width) + "x" +
                    std::to_string(height) + " frames");
  }
  return v;
}

// ---------------------------------------------------------------------------
// WAV

Pcm16 ReadWav(const fs::path& file) {
  std::vector<uint8_t> b = ReadFile(file);
  auto fail = [&](const std::string& why) { return PeerError(file.string() + ": " + why); };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0) {
    throw fail("not a RIFF WAVE file");
  }
  Pcm16 pcm;
  bool haveFormat = false;
  size_t pos = 12;
  // Walks the chunks from just after "WAVE"; fewer than 8 bytes left cannot hold another chunk
  // header.
  while (pos + 8 <= b.size()) {
    const uint8_t* id = &b[pos];
    size_t size = Le32(&b[pos + 4]);
    size_t body = pos + 8;
    size_t avail = b.size() - body;
    if (std::memcmp(id, "fmt ", 4) == 0) {
      // The fields read below reach to body + 15, so 16 bytes must be both declared and present.
      if (size < 16 || size > avail) throw fail("short fmt chunk");
      uint16_t tag = Le16(&b[body]);
      pcm.channels = Le16(&b[body + 2]);
      pcm.sampleRate = static_cast<int>(Le32(&b[body + 4]));
      uint16_t bits = Le16(&b[body + 14]);
      // Tag 1 is plain PCM and 0xFFFE the extensible form, accepted on its tag and bit depth
      // alone. Zero channels must be refused because the sample count is later divided by them.
      if ((tag != 1 && tag != 0xFFFE) || bits != 16 || pcm.channels == 0) {
        throw fail("not 16-bit PCM (format " + std::to_string(tag) + ", " + std::to_string(bits) + " bits)");
      }
      haveFormat = true;
    } else if (std::memcmp(id, "data", 4) == 0) {
      // Trimming to whole sample frames needs the channel count, so fmt has to come first.
      if (!haveFormat) throw fail("data before fmt");
      // A writer that could not seek back leaves the size open: take the rest.
      size_t n = std::min(size, avail) / 2;
      pcm.samples.resize(n);
      for (size_t i = 0; i < n; ++i) pcm.samples[i] = static_cast<int16_t>(Le16(&b[body + 2 * i]));
      // Drops an incomplete last frame: 7 samples in stereo become 6.
      pcm.samples.resize(n - n % pcm.channels);
      return pcm;
    }
    // Tested before moving on, so a size running past the end leads to the "no data chunk" error.
    if (size > avail) break;
    // RIFF pads chunks to an even length: a body at 20 with size 5 puts the next chunk at 26.
    pos = body + size + (size & 1);
  }
  throw fail("no data chunk");
}

void WriteWav(const fs::path& file, const Pcm16& pcm) {
  if (pcm.channels <= 0 || pcm.sampleRate <= 0) throw PeerError("WriteWav: bad rate or channels");
  uint32_t dataBytes = static_cast<uint32_t>(pcm.samples.size() * 2);
  std::vector<uint8_t> out;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the fmt chunk, 8 of the data
  // header, then the samples. 100 stereo frames make 400 data bytes, so 436 is written and the
  // file has 444.
  Put32(out, 36 + dataBytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, static_cast<uint16_t>(pcm.channels));
  Put32(out, static_cast<uint32_t>(pcm.sampleRate));
  // Bytes per second, then bytes per frame: 48000 Hz stereo gives 192000 and 4.
  Put32(out, static_cast<uint32_t>(pcm.sampleRate * pcm.channels * 2));
  Put16(out, static_cast<uint16_t>(pcm.channels * 2));
  Put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put32(out, dataBytes);
  // Two bytes per sample keep the data chunk even, so it needs no pad byte.
  for (int16_t s : pcm.samples) Put16(out, static_cast<uint16_t>(s));
  WriteFile(file, out);
}

}  // namespace orv::test
