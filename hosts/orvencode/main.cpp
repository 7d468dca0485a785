// orvencode: turns pictures and PCM into an MPEG file through the encoder
// front end (EncFront.dll), as the video-editing host's plug-in drives it;
// with --direct, an MPEG-2 video file through Qz3Video2.dll alone.
//
//   orvencode [options] [output]
//     output         out.mpg by default: a program stream of video and
//                    audio; a name ending in .m2v or .m1v makes a video-only
//                    session, .mp2 an audio-only one
//     -i FILE        pictures: a .y4m file (4:2:0), or raw frames with -f and -s;
//                    a moving test pattern without it
//     -a FILE        PCM: a 16-bit .wav file; a 1 kHz stereo tone at 44.1 kHz without it
//     -f FORMAT      rgb24, rgb32 or iyuv (raw input, or the pattern's format)
//     -s WxH         picture size (default 720x480)
//     -n FRAMES      frames to encode (default 300, 60 with --direct; all of a Y4M file)
//     -S N           the front end's standard 0..15 (default 9, MPEG-2 at 4.2 Mbit/s)
//     -b BITRATE     video bit/s (default: the standard's; 8000000 with --direct)
//     -g GOP         GOP length (1: every picture an I picture)
//     -r CODE        coded frame_rate_code 1..8 (default: the input's, 29.97 for the pattern)
//     --interlaced   code an interlaced sequence (default progressive)
//     --field-prediction M  0 frame prediction only, 1 or 2 field prediction too
//     --yuv-mode M   RGB conversion: 0 the library's default weights, 1 studio range
//     --prefilter P  pre-filter level 0..6
//     --direct       Qz3Video2.dll alone, as the front end drives it (output .m2v)
//     --recon FILE   with --direct: write the encoder's reconstructed pictures (yuv420p)
//     --rt           RTQz3Video2U.dll: packed frames converted and coded in real time (.m2v)
//     --fourcc F     with --rt: the capture's packing, YUY2 (default), UYVY or Y41P
//     --kernel-option  with --rt: the alternative kernels and matrices (word 28)
//     --coded WxH    with --rt: the coded picture (line doubling, halving)
//     --capacity N   with --rt: the output buffer's size in bytes
#include "hosts/orvencode/options.h"

int main(int argc, char** argv) {
  orvencode::Options o;
  if (!orvencode::ParseOptions(argc, argv, &o)) {
    orvencode::Usage();
    return 2;
  }
  if (o.rt) return orvencode::RunRealtime(o);
  return o.direct ? orvencode::RunDirect(o) : orvencode::RunFrontEnd(o);
}
