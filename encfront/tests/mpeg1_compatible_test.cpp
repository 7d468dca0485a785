// Whether the parameters can be coded as MPEG-1, which chooses the row of
// the library tables.
#include <gtest/gtest.h>

#include <string>

#include "encfront/encfront.h"
#include "params/mpeg_info.h"

namespace encfront {
namespace {

// Each case gives the answers for (MPEG-1, 6000000), (MPEG-1, 6000001),
// (MPEG-2, 6000000), (MPEG-2, 6000001). Types with video, from pictures or
// from coded data, need an MPEG-1 model at 6000000 or less; type 3 (video
// and audio without a system stream) is one of them.
TEST(Mpeg1Compatible, EncodeTypeTable) {
  struct Case {
    DWORD encodeType;
    const char* answers;
  } cases[] = {
      {1, "1000"}, {2, "1111"}, {3, "1000"}, {7, "1000"},
      {8, "1000"}, {24, "1000"}, {28, "1000"},
  };
  const struct {
    DWORD mpegType, rate;
  } models[] = {{MPEG_TYPE_1, 6000000}, {MPEG_TYPE_1, 6000001}, {MPEG_TYPE_2, 6000000},
                {MPEG_TYPE_2, 6000001}};
  for (const Case& c : cases) {
    std::string answers;
    for (const auto& m : models) {
      VideoParamBlock video{};
      video.word[VPB_BITRATE] = m.rate;
      answers += IsMpeg1Compatible(video, AudioParamSet{}, SystemParamSet{}, c.encodeType, m.mpegType)
                     ? '1'
                     : '0';
    }
    EXPECT_EQ(answers, c.answers) << "encode type " << c.encodeType;
  }
}

}  // namespace
}  // namespace encfront
