/*
 * Turns the command line into an Options record and then opens the frame source that record names.
 * main calls ParseOptions first, which checks each value as it is read and then the rules that
 * span several options. RunRealtime, for one, then passes the same record to OpenFrames, which
 * picks the pattern, Y4M or raw source and settles o->frames from what the source holds, so the
 * frame count is final only after that call. ParseOptions reports through *error, while OpenFrames
 * prints its own message and returns null.
 */
#include "hosts/orvencode/options.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>

#include "common/mpeg_system.h"

namespace orvencode {
namespace {

// Pictures per second of a picture-rate code 1 to 8; 0 for any other code.
double RateOfCode(int code) {
  // The rate stays an exact ratio until the division below, which is done in double: code 4 is
  // 30000/1001, about 29.97, where an integer division would give 29.
  const orv::mpeg::FrameRate rate = orv::mpeg::FrameRateOfCode(uint32_t(code));
  return double(rate.num) / rate.den;
}

// The size test is strict, so a name that is nothing but the suffix, such as ".y4m", does not
// match; it also keeps the start position from wrapping for a shorter name. Case counts:
// "clip.Y4M" does not match ".y4m".
bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() > t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

// The ranges and defaults in this text are typed by hand, apart from the checks in ParseOptions
// and the defaults in Options and OpenFrames, so a change to one needs the same change here.
void Usage(FILE* out) {
  std::fputs(
      "usage: orvencode [options] [output]\n"
      "Turns pictures and PCM into an MPEG file through the encoder front end (EncFront.dll),\n"
      "as the video-editing host's plug-in drives it.\n"
      "  output         out.mpg by default: a program stream of video and audio; a name ending\n"
      "                 in .m2v or .m1v makes a video-only session, .mp2 an audio-only one\n"
      "  -i FILE        pictures: a .y4m file (4:2:0, 8 bits), or raw frames with -f and -s;\n"
      "                 a moving test pattern without it\n"
      "  -a FILE        PCM: a 16-bit .wav file; a 1 kHz stereo tone at 44.1 kHz without it\n"
      "  -f FORMAT      rgb24, rgb32 or iyuv (raw input, or the pattern's format)\n"
      "  -s WxH         picture size (default 720x480)\n"
      "  -n FRAMES      frames to encode (default 300, 60 with --direct; all of a Y4M file)\n"
      "  -S STANDARD    the front end's standard: mpeg1 (0), mpeg2 (1), vcd (6) or a number\n"
      "                 0..15 other than 5 (default 9, MPEG-2 at 4.2 Mbit/s); svcd and dvd are\n"
      "                 the plug-in's: hoxhost encode --standard svcd|dvd\n"
      "  -b BITRATE     video bit/s (default: the standard's; 8000000 with --direct)\n"
      "  -g GOP         GOP length (1: every picture an I picture)\n"
      "  -r CODE        coded frame_rate_code 1..8 (default: the input's, 29.97 for the pattern)\n"
      "  --interlaced   code an interlaced sequence (default progressive)\n"
      "  --field-prediction M  0 frame prediction only, 1 or 2 field prediction too\n"
      "  --yuv-mode M   RGB conversion: 0 the library's default weights, 1 studio range\n"
      "  --prefilter P  pre-filter level 0..6\n"
      "  --direct       Qz3Video2.dll alone, as the front end drives it (output .m2v)\n"
      "  --recon FILE   with --direct: write the encoder's reconstructed pictures (yuv420p)\n"
      "  --rt           RTQz3Video2U.dll: packed frames converted and coded in real time (.m2v)\n"
      "  --fourcc F     with --rt: the capture's packing, YUY2 (default), UYVY or Y41P\n"
      "  --kernel-option  with --rt: the alternative kernels and matrices (word 28)\n"
      "  --coded WxH    with --rt: the coded picture (line doubling, halving)\n"
      "  --capacity N   with --rt: the output buffer's size in bytes\n"
      "  -h, --help     this text\n",
      out);
}

namespace {

// A whole decimal number from min to max, nothing else.
bool Number(const char* text, long long min, long long max, long long* out) {
  const std::string t(text);
  const bool negative = !t.empty() && t[0] == '-';
  const std::string digits = negative ? t.substr(1) : t;
  // Twelve digits at most keep std::stoll from overflowing and throwing, and still cover the
  // largest bound in use, 0x7fffffff. An empty text, a lone minus, a plus sign, spaces and
  // trailing letters are refused, so "30fps" fails instead of giving 30.
  if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const long long v = negative ? -std::stoll(digits) : std::stoll(digits);
  // *out is written only after this test, so a refused number leaves the caller's value as it was.
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

// Splits at the first x: "720x480" gives 720 and 480, while "720x480x2" leaves "480x2" for the
// height, which Number refuses. Both parts must pass before either output is written.
bool Size(const char* text, int* width, int* height) {
  const std::string t(text);
  const size_t x = t.find('x');
  long long w = 0, h = 0;
  if (x == std::string::npos || !Number(t.substr(0, x).c_str(), 1, 65535, &w) ||
      !Number(t.substr(x + 1).c_str(), 1, 65535, &h))
    return false;
  *width = int(w);
  *height = int(h);
  return true;
}

}  // namespace

bool StandardNumber(const std::string& name, int* number, std::string* error) {
  static const std::pair<const char*, int> kNames[] = {{"mpeg1", 0}, {"mpeg2", 1}, {"vcd", 6}};
  for (const auto& [n, v] : kNames)
    if (name == n) {
      *number = v;
      return true;
    }
  long long v = 0;
  // 5 lies inside the range but is refused, so it falls through to the general message below.
  if (Number(name.c_str(), 0, 15, &v) && v != 5) {
    *number = int(v);
    return true;
  }
  // rfind at position 0 is a prefix test, so "dvd-x" is caught as well as "dvd". The message keeps
  // the part before the dash; without a dash, find returns npos and substr takes the whole name.
  if (name == "svcd" || name == "dvd" || name.rfind("svcd-", 0) == 0 || name.rfind("dvd-", 0) == 0)
    *error = "-S " + name + ": the front end has no such standard; hoxhost encode --standard " +
             name.substr(0, name.find('-')) + " makes it through the plug-in";
  else
    *error = "-S takes mpeg1, mpeg2, vcd or a number from 0 to 15 other than 5, not " + name;
  return false;
}

// Arguments are read left to right, so a repeated option ends with its last value and a later bare
// word replaces the output name. The first error stops the scan with *o partly filled. --help does
// not stop it: a bad option further on still fails the parse.
bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Stays null until a value has been taken. The branches below use this to tell a missing
    // value, whose message is already set, from a value that was refused and needs its own
    // message.
    const char* v = nullptr;
    auto value = [&]() {
      if (i + 1 >= argc) {
        *error = a + " needs a value";
        return false;
      }
      // Takes the next argument whatever it looks like, a leading dash included, and moves i past
      // it so that the loop does not read it as an option.
      v = argv[++i];
      return true;
    };
    // A number option's value, within its range.
    auto number = [&](long long min, long long max, auto* out) {
      // Number works in long long; the result is then cast to the field's own type, int or DWORD.
      // The ranges passed below fit both, so the cast loses nothing.
      long long n = 0;
      if (!value()) return false;
      if (!Number(v, min, max, &n)) {
        *error = a + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not " + v;
        return false;
      }
      *out = static_cast<std::remove_pointer_t<decltype(out)>>(n);
      return true;
    };
    bool ok = true;
    // The comma expression stores the value and yields true, so the field is assigned only when
    // value() succeeded.
    if (a == "-i") ok = value() && (o->input = v, true);
    else if (a == "-a") ok = value() && (o->audio = v, true);
    else if (a == "-f") {
      ok = value() && ParsePixelFormat(v, &o->format);
      if (!ok && v) *error = "-f takes rgb24, rgb32 or iyuv, not " + std::string(v);
      o->formatGiven = true;
    } else if (a == "-s" || a == "--coded") {
      ok = value() && Size(v, a == "-s" ? &o->width : &o->codedWidth, a == "-s" ? &o->height : &o->codedHeight);
      if (!ok && v) *error = a + " takes WxH, not " + v;
    } else if (a == "-n") {
      ok = number(1, 10000000, &o->frames);
      o->framesGiven = true;
    } else if (a == "-S") {
      ok = value() && StandardNumber(v, &o->standard, error);
    } else if (a == "-b") ok = number(1, 0x7fffffff, &o->bitRate);
    else if (a == "-g") ok = number(0, 1000, &o->gop);
    else if (a == "-r") ok = number(0, 8, &o->rateCode);
    else if (a == "--interlaced") o->interlaced = true;
    else if (a == "--field-prediction") ok = number(0, 2, &o->fieldPrediction);
    else if (a == "--yuv-mode") ok = number(0, 1, &o->yuvMode);
    else if (a == "--prefilter") ok = number(0, 6, &o->preFilter);
    else if (a == "--recon") ok = value() && (o->recon = v, true);
    else if (a == "--direct") o->direct = true;
    else if (a == "--rt") o->rt = true;
    else if (a == "--fourcc") ok = value() && (o->fourcc = v, true);
    else if (a == "--kernel-option") o->kernelOption = true;
    else if (a == "--capacity") ok = number(1, 0x7fffffff, &o->capacity);
    else if (a == "-h" || a == "--help") o->help = true;
    else if (!a.empty() && a[0] != '-') o->output = a;
    else {
      *error = "unknown option " + a;
      ok = false;
    }
    if (!ok) return false;
  }
  // Decided after the loop, because --direct or --rt may follow anywhere on the line.
  if (o->output.empty()) o->output = o->direct || o->rt ? "out.m2v" : "out.mpg";
  if (!o->direct && !o->rt && !o->recon.empty()) {
    *error = "--recon goes with --direct or --rt";
    return false;
  }
  // Tests the -s values or their defaults; a Y4M file's own size is not known until OpenFrames
  // opens it.
  if (o->width < 16 || o->height < 16) {
    *error = "-s takes pictures of at least 16x16";
    return false;
  }
  return true;
}

std::unique_ptr<FrameSource> OpenFrames(Options* o) {
  std::string error;
  std::unique_ptr<FrameSource> source;
  if (o->input.empty()) {
    source.reset(NewPatternSource(o->format, o->width, o->height));
  } else if (EndsWith(o->input, ".y4m")) {
    // The file brings its own size and format, so -s and -f are not passed on.
    source.reset(NewY4mSource(o->input, &error));
  } else if (!o->formatGiven) {
    std::fprintf(stderr, "orvencode: a raw input needs -f and -s\n");
    return nullptr;
  } else {
    source.reset(NewRawSource(o->input, o->format, o->width, o->height, &error));
  }
  if (!source) {
    std::fprintf(stderr, "orvencode: %s\n", error.c_str());
    return nullptr;
  }
  // Asks the source and not the options, since a Y4M file's size is found only in the file.
  if (source->Width() > 720 || source->Height() > 576) {
    std::fprintf(stderr, "orvencode: %dx%d is larger than 720x576\n", source->Width(), source->Height());
    return nullptr;
  }
  // A negative count leaves the request as it stands. For a file of 100 frames, -n 200 becomes
  // 100, -n 50 stays 50 and no -n gives 100.
  if (const int count = source->FrameCount(); count >= 0) {
    if (count == 0) {
      std::fprintf(stderr, "orvencode: %s holds no frame\n", o->input.c_str());
      return nullptr;
    }
    // Every frame of the file, and never more than it holds: the front end
    // paces the audio by the pictures planned, so a plan the input cannot
    // fill would hold the audio back for ever.
    if (!o->framesGiven || o->frames <= 0 || o->frames > count) o->frames = count;
  }
  // Still 0 here when -n was not given and the source reported no count. From this line on
  // o->frames is positive.
  if (o->frames <= 0) o->frames = o->direct || o->rt ? 60 : 300;
  return source;
}

// A code without a rate gives 0 from RateOfCode; the fallback keeps that 0 from callers that
// divide by the result.
double PicturesPerSecond(int code) {
  const double rate = RateOfCode(code);
  return rate > 0 ? rate : 30;
}

int RateCodeFor(int num, int den) {
  if (num <= 0 || den <= 0) return 0;
  const double fps = static_cast<double>(num) / den;
  // The tolerance of 0.01 accepts rounded rates such as 2997/100 for code 4, yet is narrow enough
  // to keep neighbours apart: 23.976 and 24 differ by 0.024, 29.97 and 30 by 0.03.
  for (int c = int(orv::mpeg::kFirstFrameRateCode); c <= int(orv::mpeg::kLastFrameRateCode); ++c)
    if (fps > RateOfCode(c) - 0.01 && fps < RateOfCode(c) + 0.01) return c;
  return 0;
}

}  // namespace orvencode
