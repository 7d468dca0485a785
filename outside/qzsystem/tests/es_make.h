// Elementary streams made at test time: ffmpeg's MPEG-1 and MPEG-2 video
// (with B pictures) and MPEG-1 Layer II audio, the system's own encoders'
// output, and the user data block of the system's video encoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "peers.h"

namespace muxtest {

namespace fs = std::filesystem;

struct VideoShape {
  std::string name;
  std::string codec;        // "mpeg1video" or "mpeg2video"
  int width, height;
  int rateNum, rateDen;     // pictures per second
  int rateCode;             // frame_rate_code
  int bitRate;              // bit/s
  int maxRate, bufferBits;  // 0: variable rate without a VBV limit
  int bFrames = 2, gop = 15;
};

// Video CD, generic MPEG-1, Super Video CD and DVD shapes.
inline const VideoShape kVcdVideo{"vcd", "mpeg1video", 352, 240, 30000, 1001, 4, 1150000, 1150000, 327680};
inline const VideoShape kMpeg1Video{"mpeg1", "mpeg1video", 352, 288, 25, 1, 3, 1500000, 0, 0};
inline const VideoShape kSvcdVideo{"svcd", "mpeg2video", 480, 480, 30000, 1001, 4, 2000000, 2500000, 1835008};
inline const VideoShape kDvdVideo{"dvd", "mpeg2video", 720, 480, 30000, 1001, 4, 6000000, 9000000, 1835008};
// The shape of MakeOwnVideo's stream.
inline const VideoShape kOwnVideo{"own", "mpeg2video", 720, 480, 30, 1, 5, 6000000, 0, 0};

// testsrc2 coded by ffmpeg as a raw elementary stream.
std::vector<uint8_t> MakeVideo(const orv::test::TempDir& dir, const VideoShape& shape, int frames);
// A sine coded by ffmpeg's mp2 encoder (Layer II), two channels.
std::vector<uint8_t> MakeAudio(const orv::test::TempDir& dir, int sampleRate, int kbps, double seconds);
// Qz3Video2.dll's stream of the built-in pattern (720 x 480, 30 Hz, with the
// system's user data block), made by the orvencode program beside the tests.
std::vector<uint8_t> MakeOwnVideo(const orv::test::TempDir& dir, int frames, int bitRate);
// Qz2Audio.dll's Layer II frames of a sine, two channels, 224 kbit/s.
std::vector<uint8_t> MakeOwnAudio(int sampleRate, int frames);

// The system's user data block after the first sequence header: the text and
// 10 bytes of bit rate and frame count.
std::vector<uint8_t> UserDataBlock(uint32_t bitRate, uint32_t frames);
// `es` with the block inserted before the first GOP header.
std::vector<uint8_t> WithUserData(const std::vector<uint8_t>& es, const std::vector<uint8_t>& block);

// `es` (MPEG-2) with repeat_first_field set in every `every`-th picture
// coding extension, counted in coding order from the first.
std::vector<uint8_t> WithRepeatFirstField(std::vector<uint8_t> es, int every);

// Writes bytes to a file of the folder and returns its path.
fs::path Save(const orv::test::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace muxtest
