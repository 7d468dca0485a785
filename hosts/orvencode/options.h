// The command line of orvencode and the inputs it names.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hosts/orvencode/source.h"

namespace orvencode {

struct Options {
  std::string input;       // -i: a .y4m or raw file; the pattern without it
  std::string audio;       // -a: a 16-bit PCM .wav; a tone without it
  std::string output;      // empty: out.mpg, or out.m2v with --direct
  std::string recon;       // --recon (--direct; with --rt the reference pictures' luma)
  PixelFormat format = PixelFormat::kRgb32;
  bool formatGiven = false;
  int width = 720, height = 480;
  int frames = 0;          // 0: 300, 60 with --direct, all of a Y4M file
  bool framesGiven = false;
  DWORD bitRate = 0;       // 0: the standard's (8000000 with --direct)
  int gop = 0;             // 0: the standard's (15 with --direct)
  int fieldPrediction = -1;
  int rateCode = 0;        // 0: the input's
  bool interlaced = false;
  int yuvMode = -1;
  int preFilter = -1;
  int standard = 9;
  bool direct = false;
  bool rt = false;          // --rt: RTQz3Video2U.dll
  std::string fourcc = "YUY2";
  bool kernelOption = false;
  int codedWidth = 0, codedHeight = 0;  // --coded WxH (--rt): the coded picture
  int capacity = 0;         // --capacity BYTES (--rt): the output buffer
  bool help = false;        // -h, --help
};

// What each option does.
void Usage(FILE* out);
// False with a message for a command line that does not parse (numbers
// are whole and within their ranges).
bool ParseOptions(int argc, char** argv, Options* o, std::string* error);
// The front end's standard number of -S: a name (mpeg1, mpeg2, vcd) or a
// number from 0 to 15 other than 5; false with a message.
bool StandardNumber(const std::string& name, int* number, std::string* error);

// The frames: the pattern, a Y4M file (all of it when -n is not given,
// counted from the file's frame headers) or a raw file; null with a
// message. Pictures larger than 720 x 576 are refused.
std::unique_ptr<FrameSource> OpenFrames(Options* o);

// Pictures per second of the picture-rate codes 1 to 8 (30 for others).
double PicturesPerSecond(int code);
// The picture-rate code of a rate num / den, or 0.
int RateCodeFor(int num, int den);

// orvencode's roads.
int RunFrontEnd(Options& o);
int RunDirect(Options& o);
int RunRealtime(Options& o);

}  // namespace orvencode
