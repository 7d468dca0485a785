#include "hosts/orvencode/options.h"

#include <cstdio>
#include <cstdlib>

namespace orvencode {
namespace {

const double kRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() > t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

void Usage() {
  std::fprintf(stderr,
               "usage: orvencode [-i input.y4m|raw] [-a audio.wav] [-f rgb24|rgb32|iyuv] [-s WxH] [-n frames]\n"
               "                 [-S standard] [-b bitrate] [-g gop] [-r rate_code] [--interlaced]\n"
               "                 [--field-prediction 0|1|2] [--yuv-mode 0|1] [--prefilter 0..6]\n"
               "                 [--direct [--recon recon.yuv]] [output.mpg|.m2v|.m1v|.mp2]\n"
               "       orvencode --rt [--fourcc YUY2|UYVY|Y41P] [--kernel-option] [--coded WxH]\n"
               "                 [--capacity BYTES] [--recon luma.y] [-i input.y4m] [-s WxH] [-n frames] [-b bitrate]\n"
               "                 [-g gop] [output.m2v]\n");
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char** out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (a == "-i" && value(&v)) o->input = v;
    else if (a == "-a" && value(&v)) o->audio = v;
    else if (a == "-f" && value(&v)) {
      if (!ParsePixelFormat(v, &o->format)) return false;
      o->formatGiven = true;
    } else if (a == "-s" && value(&v)) {
      if (std::sscanf(v, "%dx%d", &o->width, &o->height) != 2) return false;
    } else if (a == "-n" && value(&v)) {
      o->frames = std::atoi(v);
      o->framesGiven = true;
    } else if (a == "-S" && value(&v)) o->standard = std::atoi(v);
    else if (a == "-b" && value(&v)) o->bitRate = static_cast<DWORD>(std::strtoul(v, nullptr, 10));
    else if (a == "-g" && value(&v)) o->gop = std::atoi(v);
    else if (a == "-r" && value(&v)) o->rateCode = std::atoi(v);
    else if (a == "--interlaced") o->interlaced = true;
    else if (a == "--field-prediction" && value(&v)) o->fieldPrediction = std::atoi(v);
    else if (a == "--yuv-mode" && value(&v)) o->yuvMode = std::atoi(v);
    else if (a == "--prefilter" && value(&v)) o->preFilter = std::atoi(v);
    else if (a == "--recon" && value(&v)) o->recon = v;
    else if (a == "--direct") o->direct = true;
    else if (a == "--rt") o->rt = true;
    else if (a == "--fourcc" && value(&v)) o->fourcc = v;
    else if (a == "--kernel-option") o->kernelOption = true;
    else if (a == "--capacity" && value(&v)) o->capacity = std::atoi(v);
    else if (a == "--coded" && value(&v)) {
      if (std::sscanf(v, "%dx%d", &o->codedWidth, &o->codedHeight) != 2) return false;
    }
    else if (a == "-h" || a == "--help") return false;
    else if (!a.empty() && a[0] != '-') o->output = a;
    else return false;
  }
  if (o->output.empty()) o->output = o->direct || o->rt ? "out.m2v" : "out.mpg";
  if (!o->direct && !o->rt && !o->recon.empty()) {
    std::fprintf(stderr, "orvencode: --recon goes with --direct or --rt\n");
    return false;
  }
  return o->width >= 16 && o->height >= 16 && o->gop >= 0;
}

std::unique_ptr<FrameSource> OpenFrames(Options* o) {
  std::string error;
  std::unique_ptr<FrameSource> source;
  if (o->input.empty()) {
    source.reset(NewPatternSource(o->format, o->width, o->height));
  } else if (EndsWith(o->input, ".y4m")) {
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
  if (source->Width() > 720 || source->Height() > 576) {
    std::fprintf(stderr, "orvencode: %dx%d is larger than 720x576\n", source->Width(), source->Height());
    return nullptr;
  }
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
  if (o->frames <= 0) o->frames = o->direct || o->rt ? 60 : 300;
  return source;
}

double PicturesPerSecond(int code) { return code >= 1 && code <= 8 ? kRates[code] : 30; }

int RateCodeFor(int num, int den) {
  if (num <= 0 || den <= 0) return 0;
  const double fps = static_cast<double>(num) / den;
  for (int c = 1; c <= 8; ++c)
    if (fps > kRates[c] - 0.01 && fps < kRates[c] + 0.01) return c;
  return 0;
}

}  // namespace orvencode
