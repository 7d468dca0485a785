#include "hosts/hoxhost/resample.h"

#include <algorithm>
#include <memory>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace hoxhost {

bool ResamplePcm(const std::vector<uint8_t>& in, int bits, int channels, int rate, int outChannels, int outRate,
                 std::vector<uint8_t>* out, std::string* error) {
  if ((bits != 8 && bits != 16) || channels < 1 || channels > 2 || outChannels < 1 || outChannels > 2 || rate <= 0 ||
      outRate <= 0) {
    *error = "audio of this form cannot be converted";
    return false;
  }
  AVChannelLayout inLayout, outLayout;
  av_channel_layout_default(&inLayout, channels);
  av_channel_layout_default(&outLayout, outChannels);
  SwrContext* raw = nullptr;
  if (swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout,
                          bits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16, rate, 0, nullptr) < 0) {
    *error = "the audio resampler cannot be set up";
    return false;
  }
  std::unique_ptr<SwrContext, void (*)(SwrContext*)> swr(raw, [](SwrContext* s) { swr_free(&s); });
  if (channels == 1 && outChannels == 2) {
    const double both[2] = {1.0, 1.0};  // left and right, each from the one channel
    swr_set_matrix(swr.get(), both, 1);
  }
  if (swr_init(swr.get()) < 0) {
    *error = "the audio resampler cannot be set up";
    return false;
  }
  const int inBytes = channels * bits / 8, outBytes = outChannels * 2;
  const int64_t inFrames = int64_t(in.size()) / inBytes;
  const int64_t wanted = av_rescale_rnd(inFrames, outRate, rate, AV_ROUND_NEAR_INF);
  // Room for everything the resampler gives, its delay flushed included.
  const int64_t room = av_rescale_rnd(inFrames, outRate, rate, AV_ROUND_UP) + 4096;
  out->assign(size_t(room) * outBytes, 0);
  int64_t done = 0;
  // In pieces small enough for the resampler's int counts, then an empty
  // one that flushes what it holds back. Frames it gives short of the
  // duration stay silent.
  constexpr int64_t kPiece = 1 << 20;
  for (int64_t first = 0;;) {
    const int count = int(std::min(kPiece, inFrames - first));
    uint8_t* target = out->data() + size_t(done) * outBytes;
    const uint8_t* from = in.data() + size_t(first) * inBytes;
    const int n = swr_convert(swr.get(), &target, int(room - done), count ? &from : nullptr, count);
    if (n < 0) {
      *error = "the audio resampler failed";
      return false;
    }
    done += n;
    first += count;
    if (count == 0) break;
  }
  out->resize(size_t(wanted) * outBytes);
  return true;
}

}  // namespace hoxhost
