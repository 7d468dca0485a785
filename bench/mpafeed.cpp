// mpafeed: codes raw 16-bit little-endian interleaved PCM through an audio
// encoder library's frame interface (Qz2Audio.dll by default), for timing
// whole runs beside other encoders.
//
//   mpafeed [-l library] [-b bitRateIndex] [-f samplingFrequency] [-m mode]
//           input.pcm output.mp2
//
// Defaults: 224 kbit/s (index 11), 48 kHz (1), stereo (0). The input is
// read frame by frame (1152 sample frames), so memory stays flat; a last
// partial frame is padded with silence.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audioenc/audioenc.h"
#include "win32/win32.h"

namespace {

// Looks up one exported function and casts its address to F. A missing name ends the process with
// code 1, so main calls the results without null checks. The cast checks nothing: F must be the
// type that belongs to the name.
template <typename F>
F Entry(HMODULE lib, const char* name) {
  void* p = reinterpret_cast<void*>(GetProcAddress(lib, name));
  if (!p) {
    std::fprintf(stderr, "mpafeed: %s has no entry point\n", name);
    std::exit(1);
  }
  return reinterpret_cast<F>(p);
}

int Usage() {
  std::fprintf(stderr, "usage: mpafeed [-l library] [-b index] [-f frequency] [-m mode] input.pcm output.mp2\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = "Qz2Audio.dll";
  LONG bitRateIndex = 11, frequency = 1, mode = 0;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The value is consumed here, so it may itself start with a minus sign. An option given last,
    // without a value, falls through to the next branch and prints the usage.
    if ((a == "-l" || a == "-b" || a == "-f" || a == "-m") && i + 1 < argc) {
      const char* v = argv[++i];
      if (a == "-l") library = v;
      else if (a == "-b") bitRateIndex = std::atoi(v);
      else if (a == "-f") frequency = std::atoi(v);
      else mode = std::atoi(v);
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) return Usage();

  HMODULE lib = LoadLibraryA(library.c_str());
  if (!lib) {
    std::fprintf(stderr, "mpafeed: %s did not load\n", library.c_str());
    return 1;
  }
  auto open = Entry<PFN_MPAudioEncodeOpen>(lib, "MPAudioEncodeOpen");
  auto close = Entry<PFN_MPAudioEncodeClose>(lib, "MPAudioEncodeClose");
  auto setParam = Entry<PFN_MPAudioEncodeSetParam>(lib, "MPAudioEncodeSetParam");
  auto begin = Entry<PFN_MPAudioEncodeBegin>(lib, "MPAudioEncodeBegin");
  auto encode = Entry<PFN_MPAudioEncode>(lib, "MPAudioEncode");
  auto end = Entry<PFN_MPAudioEncodeEnd>(lib, "MPAudioEncodeEnd");

  FILE* in = std::fopen(files[0], "rb");
  // The output is opened only once the input is, so a mistyped input name does not truncate an
  // existing output file.
  FILE* out = in ? std::fopen(files[1], "wb") : nullptr;
  if (!in || !out) {
    std::fprintf(stderr, "mpafeed: cannot open %s\n", in ? files[1] : files[0]);
    return 1;
  }
  // Mode 3 is single channel: a frame is then 1152 samples instead of 2304.
  const int channels = mode == 3 ? 1 : 2;
  HMPAUDIO h = open();
  MPAudioParam p{2, 1, bitRateIndex, frequency, mode, 0, 0, 0, 0, 0, 0, 0};
  LONG r = setParam(h, &p);
  // Begin runs only on accepted parameters; r keeps the first failure for the message.
  if (r == MPA_OK) r = begin(h);
  if (r != MPA_OK) {
    std::fprintf(stderr, "mpafeed: the encoder refused the parameters (%ld)\n", long(r));
    return 1;
  }
  std::vector<int16_t> pcm(size_t(1152) * channels);
  uint8_t frame[4096];
  for (;;) {
    // Counts samples, not bytes. In stereo, 5000 samples arrive as 2304, 2304 and 392, the last
    // followed by 1912 zeros.
    const size_t got = std::fread(pcm.data(), sizeof(int16_t), pcm.size(), in);
    // Input that ends exactly on a frame boundary, or is empty, gets no extra silent frame.
    if (got == 0) break;
    // The buffer still holds the previous frame's samples, so the tail must be overwritten.
    std::fill(pcm.begin() + got, pcm.end(), int16_t(0));
    MPAudioFrameIO io{pcm.data(), DWORD(pcm.size() * sizeof(int16_t)), frame, sizeof frame};
    r = encode(h, &io);
    if (r != MPA_OK) {
      std::fprintf(stderr, "mpafeed: a frame failed (%ld)\n", long(r));
      return 1;
    }
    std::fwrite(frame, 1, io.outputBytes, out);
    if (got < pcm.size()) break;
  }
  end(h);
  close(h);
  std::fclose(in);
  // Closing flushes buffered output, so a write error that shows up only here still gives exit
  // code 1.
  return std::fclose(out) == 0 ? 0 : 1;
}
