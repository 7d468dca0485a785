// orvencode: turns pictures and PCM into an MPEG file through the encoder
// front end (EncFront.dll), as the video-editing host's plug-in drives it;
// with --direct, an MPEG-2 video file through Qz3Video2.dll alone.
//
//
// orvencode --help says what each option does.
#include <cstdio>
#include <string>

#include "hosts/orvencode/options.h"

int main(int argc, char** argv) {
  orvencode::Options o;
  std::string error;
  if (!orvencode::ParseOptions(argc, argv, &o, &error)) {
    std::fprintf(stderr, "orvencode: %s (orvencode --help lists the options)\n", error.c_str());
    return 2;
  }
  if (o.help) {
    orvencode::Usage(stdout);
    return 0;
  }
  if (o.rt) return orvencode::RunRealtime(o);
  return o.direct ? orvencode::RunDirect(o) : orvencode::RunFrontEnd(o);
}
