/*
 * Makes the elementary streams for the multiplexer tests and alters them at byte level. They come
 * from ffmpeg, from ./orvencode or from an encoder library loaded at run time; the command-line
 * routes write a file into the test's temporary directory and read it back. The output of
 * UserDataBlock is meant for WithUserData, which returns a longer copy of a stream, while
 * WithRepeatFirstField changes flag bits and keeps the length.
 */
#include "es_make.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "audioenc/audioenc.h"
#include "win32/win32.h"

namespace muxtest {

using orv::test::Ffmpeg;

std::vector<uint8_t> MakeVideo(const orv::test::TempDir& dir, const VideoShape& v, int frames) {
  const fs::path out = dir / (v.name + "." + (v.codec == "mpeg1video" ? "m1v" : "m2v"));
  orv::test::Args args{"-f", "lavfi", "-i",
                       "testsrc2=size=" + std::to_string(v.width) + "x" + std::to_string(v.height) +
                           ":rate=" + std::to_string(v.rateNum) + "/" + std::to_string(v.rateDen),
                       "-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p", "-c:v", v.codec,
                       "-b:v", std::to_string(v.bitRate), "-bf", std::to_string(v.bFrames), "-g",
                       std::to_string(v.gop)};
  // A maxRate of 0 sets no bound; one equal to bitRate also sets the minimum, which asks for a
  // constant rate.
  if (v.maxRate) {
    args.insert(args.end(), {"-maxrate", std::to_string(v.maxRate), "-bufsize", std::to_string(v.bufferBits)});
    if (v.maxRate == v.bitRate) args.insert(args.end(), {"-minrate", std::to_string(v.bitRate)});
  }
  args.insert(args.end(), {"-f", v.codec == "mpeg1video" ? "mpeg1video" : "mpeg2video", out.string()});
  Ffmpeg(args);
  return orv::test::ReadFile(out);
}

std::vector<uint8_t> MakeAudio(const orv::test::TempDir& dir, int sampleRate, int kbps, double seconds) {
  // The name holds only the sample rate, so calls with the same rate in one directory share a
  // file, whatever their kbps.
  const fs::path out = dir / ("audio" + std::to_string(sampleRate) + ".mp2");
  Ffmpeg({"-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=" + std::to_string(sampleRate) + ":duration=" + std::to_string(seconds),
          "-ac", "2", "-c:a", "mp2", "-b:a", std::to_string(kbps) + "k", "-f", "mp2", out.string()});
  return orv::test::ReadFile(out);
}

std::vector<uint8_t> MakeOwnVideo(const orv::test::TempDir& dir, int frames, int bitRate) {
  const fs::path out = dir / "own.m2v";
  orv::test::RunCommandOk(
      {"./orvencode", "--direct", "-n", std::to_string(frames), "-b", std::to_string(bitRate), out.string()});
  return orv::test::ReadFile(out);
}

std::vector<uint8_t> MakeOwnAudio(int sampleRate, int frames) {
  HMODULE lib = LoadLibraryA("Qz2Audio.dll");
  if (!lib) throw std::runtime_error("cannot load Qz2Audio.dll");
  auto bind = [&](auto& fn, const char* name) {
    // decltype(fn) is a reference here, so it is stripped to get the function pointer type for the
    // cast.
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
    if (!fn) throw std::runtime_error(std::string("missing export ") + name);
  };
  PFN_MPAudioEncodeOpen open;
  PFN_MPAudioEncodeSetParam setParam;
  PFN_MPAudioEncodeBegin begin;
  PFN_MPAudioEncode encode;
  PFN_MPAudioEncodeEnd end;
  PFN_MPAudioEncodeClose close;
  bind(open, "MPAudioEncodeOpen");
  bind(setParam, "MPAudioEncodeSetParam");
  bind(begin, "MPAudioEncodeBegin");
  bind(encode, "MPAudioEncode");
  bind(end, "MPAudioEncodeEnd");
  bind(close, "MPAudioEncodeClose");
  HMPAUDIO h = open();
  // The rate code is 1 for 48000, 2 for 32000 and 0 for anything else.
  MPAudioParam p{2, 1, 11, sampleRate == 48000 ? 1 : sampleRate == 32000 ? 2 : 0, 0, 0, 0, 1, 0, 0, 0, 0};
  if (!h || setParam(h, &p) != 0 || begin(h) != 0) throw std::runtime_error("Qz2Audio.dll does not begin");
  std::vector<uint8_t> es;
  std::vector<int16_t> pcm(1152 * 2);
  std::vector<uint8_t> frame(2048);
  for (int f = 0; f < frames; ++f) {
    for (int k = 0; k < 1152; ++k) {
      // Time counts from the start of the stream, so the sine runs on without a jump between
      // frames: at 48000, frame 1 begins at 0.024 s.
      double t = double(f * 1152 + k) / sampleRate;
      pcm[2 * k] = pcm[2 * k + 1] = int16_t(8000 * std::sin(2 * M_PI * 440 * t));
    }
    MPAudioFrameIO io{pcm.data(), DWORD(pcm.size() * 2), frame.data(), DWORD(frame.size())};
    if (encode(h, &io) != 0) throw std::runtime_error("MPAudioEncode failed");
    es.insert(es.end(), frame.begin(), frame.begin() + io.outputBytes);
  }
  end(h);
  close(h);
  // The bound pointers lead into the library, so it is released only after the last call through
  // them.
  FreeLibrary(lib);
  return es;
}

std::vector<uint8_t> UserDataBlock(uint32_t bitRate, uint32_t frames) {
  static const std::string kText = "Orv Video Encoder Ver 2.0";
  std::vector<uint8_t> b(4 + kText.size());
  b[2] = 1;
  b[3] = 0xB2;
  std::copy(kText.begin(), kText.end(), b.begin() + 4);
  // Rounds up to units of 400 bit/s: 1150000 gives 2875, 1150001 gives 2876.
  const uint32_t units = (bitRate + 399) / 400;
  for (uint32_t v : {units, frames}) {
    // Each number goes high byte first with FF in the middle: 2875 becomes 00 00 FF 0B 3B. Without
    // the FF a value of 1 would read 00 00 00 01, which holds a start code prefix.
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), 0xFF, uint8_t(v >> 8), uint8_t(v)});
  }
  return b;
}

std::vector<uint8_t> WithUserData(const std::vector<uint8_t>& es, const std::vector<uint8_t>& block) {
  // Only the first GOP header counts: the block goes right before it, behind any headers that
  // precede it.
  for (size_t i = 0; i + 4 <= es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB8) {
      std::vector<uint8_t> out(es.begin(), es.begin() + i);
      out.insert(out.end(), block.begin(), block.end());
      out.insert(out.end(), es.begin() + i, es.end());
      return out;
    }
  }
  throw std::runtime_error("no GOP header in the stream");
}

std::vector<uint8_t> WithRepeatFirstField(std::vector<uint8_t> es, int every) {
  int picture = 0;
  for (size_t i = 0; i + 8 <= es.size(); ++i) {
    // A picture coding extension: extension start code, identifier 8; the
    // flag is bit 1 of its fourth byte.
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB5 && (es[i + 4] >> 4) == 8) {
      // The divisor every must not be 0. Pictures count in coded order, so 3 marks pictures 0, 3,
      // 6 and so on; the others keep the flag they had.
      if (picture++ % every == 0) es[i + 7] |= 0x02;
    }
  }
  // An MPEG-1 stream has no such extension and ends here.
  if (picture == 0) throw std::runtime_error("no picture coding extension");
  return es;
}

fs::path Save(const orv::test::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path p = dir / name;
  orv::test::WriteFile(p, bytes);
  return p;
}

}  // namespace muxtest
