// Sessions on the system's own encoders and multiplexers, and what the
// tests check their output with.
#pragma once

#include <gtest/gtest.h>

#include "peers.h"
#include "scripted_session.h"

namespace encfront_test {

using namespace orv::test;
inline constexpr const char* kSse2 = "mmx,sse,sse2";
inline constexpr double kNtscPicture = 1001.0 / 30000;

// ffmpeg's strict decode of every stream prints nothing.
inline void ExpectStrictDecode(const fs::path& file) {
  const RunResult r =
      RunCommand({RequirePeer("ffmpeg").string(), "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(r.err, "");
}

// A session on the system's own libraries, writing into a folder of its
// own.
struct RealSession {
  CpuFeatures cpu{kSse2};
  FrontEnd fe;
  Session s;
  TempDir dir{"orvsession"};

  explicit RealSession(const SessionSetup& setup, const std::vector<Placement>& libraries = RealLibraries())
      : fe(libraries), s(fe, setup) {}
  // Begins writing a file of the folder: its path.
  fs::path Begin(const char* name) {
    const fs::path out = dir / name;
    EXPECT_EQ(s.Begin(1, out.string()), ENC_OK);
    return out;
  }
};

// A setup of the given picture (none when the width is 0) and stereo PCM
// (none when channels is 0) at 29.97 pictures a second.
inline SessionSetup SessionOf(LONG width, LONG height, WORD channels, DWORD pictures, int standard) {
  SessionSetup setup;
  setup.width = width;
  setup.height = height;
  setup.channels = channels;
  setup.pictures = pictures;
  setup.standard = standard;
  return setup;
}

}  // namespace encfront_test
