/*
 * Builds a numbered test clip and reads the number back from the luma of one picture. The writer
 * numbers frames from 0 and hands the whole clip to WriteY4m in one go, so all of it sits in
 * memory first. The reader shares no state with the writer; both rely on the constants and
 * functions of the pattern namespace.
 */
#include "pattern_frames.h"

#include "hosts/pattern/pattern.h"

namespace orv::test {

namespace pattern = orv::pattern;

void WritePatternY4m(const VideoSource& source, const fs::path& out) {
  Yuv420Video video;
  video.width = source.width;
  video.height = source.height;
  video.rateNum = source.rateNum;
  video.rateDen = source.rateDen;
  video.aspectNum = video.aspectDen = 1;
  for (int i = 0; i < source.frames; ++i) {
    const std::vector<uint8_t> frame = pattern::Yuv420Frame(i, source.width, source.height);
    video.data.insert(video.data.end(), frame.begin(), frame.end());
  }
  WriteY4m(out, video);
}

int ReadPatternNumber(const uint8_t* luma, size_t stride, int width, int height) {
  constexpr int kSize = pattern::kNumberBlockSize;
  if (width < kSize * pattern::kNumberBits || height < kSize) return -1;
  int on, off, unused;
  pattern::ToYuv({pattern::kNumberOn, pattern::kNumberOn, pattern::kNumberOn}, &on, &unused, &unused);
  pattern::ToYuv({pattern::kNumberOff, pattern::kNumberOff, pattern::kNumberOff}, &off, &unused, &unused);
  const int margin = (on - off) / 4;  // a block's mean must lie this close to a level
  int number = 0;
  for (int bit = 0; bit < pattern::kNumberBits; ++bit) {
    // The middle half of the block: coding blurs its edges.
    int sum = 0;
    for (int y = height - kSize + kSize / 4; y < height - kSize / 4; ++y)
      for (int x = bit * kSize + kSize / 4; x < (bit + 1) * kSize - kSize / 4; ++x) sum += luma[y * stride + x];
    // The middle half in each direction is a quarter of the block's area, hence the divisor.
    const int mean = sum / (kSize * kSize / 4);
    // The leftmost block is bit 0: on, off, on and then all off reads as 1 + 4 = 5. With levels of
    // 200 and 40, say, the margin is 40, so 160 to 240 is on, 0 to 80 is off, and a mean of 120
    // rejects the whole picture.
    if (mean >= on - margin && mean <= on + margin) number |= 1 << bit;
    else if (mean < off - margin || mean > off + margin) return -1;
  }
  return number;
}

}  // namespace orv::test
