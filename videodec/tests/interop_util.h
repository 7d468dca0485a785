// Helpers of the tests that decode streams made by ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "feeder.h"
#include "peers.h"

namespace vdectest {

// ffmpeg's moving test pattern coded into dir/name.m2v: `options` follow the
// input (frame count, group, ...), then the encoder's own; an MPEG-2
// elementary stream unless the encoder's options name a format. An
// interlaced source is taken at 50 pictures a second and woven into frames
// of two fields, top field first.
inline orv::test::fs::path MakeTestsrcStream(const orv::test::TempDir& dir, const std::string& name, int width,
                                             int height, bool interlaced, const orv::test::Args& options,
                                             const orv::test::Args& encoder) {
  orv::test::fs::path out = dir / (name + ".m2v");
  orv::test::Args args = {"-f", "lavfi", "-i",
                          "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                              (interlaced ? ":rate=50" : ":rate=25")};
  if (interlaced) args.insert(args.end(), {"-vf", "tinterlace=mode=interleave_top"});
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), encoder.begin(), encoder.end());
  if (std::find(encoder.begin(), encoder.end(), "-f") == encoder.end()) args.insert(args.end(), {"-f", "mpeg2video"});
  args.push_back(out.string());
  orv::test::Ffmpeg(args);
  return out;
}

// A fixture with the decoder loaded the way other programs load it.
template <class Base = ::testing::Test>
class LoadedDecoder : public Base {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  }
  void TearDown() override { api.Unload(); }
  vdectools::VideoApi api;
};

}  // namespace vdectest
