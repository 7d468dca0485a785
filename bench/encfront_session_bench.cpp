// The encoder front end's whole encode (300 pictures of 720 x 480, IPB,
// with stereo audio and multiplexing into a program stream, written to a
// file) beside the bare Qz3Video2.dll encode of the same pictures with the
// same video settings: the front end's own share of the time. The front end
// is opened once, as its client (the plug-in) opens it when it is loaded;
// each encode configures it, sets the standard and runs Begin to End.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "encfront_bench.h"
#include "peers.h"
#include "venc_entries.h"
#include "win32/win32.h"

namespace {

using orv::test::fs::path;

// Only 60 pictures are held and gone through five times: at 518,400 bytes each that is about 31 MB
// in memory instead of 156 MB.
constexpr int kWidth = 720, kHeight = 480, kPictures = 300, kDistinct = 60;
constexpr DWORD kRate = 30000, kRateScale = 1001;
constexpr DWORD kSampleRate = 44100;

// testsrc2 pictures as IYUV (the encoder's layout: 720 x 480 needs no
// padding), used in turn, and a tone.
struct Inputs {
  orv::test::TempDir dir{"orvsessionbench"};
  std::vector<uint8_t> frames;
  std::vector<int16_t> pcm;
  BITMAPINFOHEADER header{};

  Inputs() {
    orv::test::MakeTestsrcYuv({.width = kWidth, .height = kHeight, .rateNum = 30000, .rateDen = 1001,
                               .frames = kDistinct},
                              dir / "src.yuv");
    frames = orv::test::ReadFile(dir / "src.yuv");
    // 300 pictures at 30000/1001 a second last 10.01 s, about 441,441 samples per channel; the
    // buffer holds twice that, left and right interleaved.
    const size_t samples = size_t(double(kPictures) * kRateScale / kRate * kSampleRate);
    pcm.resize(samples * 2);
    for (size_t i = 0; i < samples; ++i)
      pcm[2 * i] = pcm[2 * i + 1] = int16_t(4096 * std::sin(2 * 3.14159265358979 * 1000 * double(i) / kSampleRate));
    header.biSize = sizeof header;
    header.biWidth = kWidth;
    header.biHeight = kHeight;
    header.biPlanes = 1;
    header.biBitCount = 12;
    header.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V');
    header.biSizeImage = DWORD(FrameBytes());
  }
  // One full luma plane and two chroma planes of a quarter each: 720 x 480 x 3 / 2 = 518,400
  // bytes.
  size_t FrameBytes() const { return size_t(kWidth) * kHeight * 3 / 2; }
  // Wraps round the stored pictures, so picture 60 is picture 0 again. The pointer goes into the
  // shared buffer and is not the caller's to free.
  const uint8_t* Frame(int i) const { return frames.data() + FrameBytes() * size_t(i % kDistinct); }
};

Inputs& SharedInputs() {
  static Inputs inputs;
  return inputs;
}

using encfront_bench::FrontEnd;

// The formats, type block and parameter set of one session. The set points at the other members,
// so a copied or moved Client would still point into the first one; it has to stay where it was
// built until End.
struct Client {
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
  } picture{};
  PCMWAVEFORMAT wave{};
  EncodeTypeBlock type{kRateScale, kRate, kPictures, ENCODE_TYPE_VIDEO | ENCODE_TYPE_AUDIO | ENCODE_TYPE_SYSTEM};
  EncodeParamSet set{};
  explicit Client(const Inputs& in) {
    picture.header = in.header;
    wave.wf.wFormatTag = WAVE_FORMAT_PCM;
    wave.wf.nChannels = 2;
    wave.wf.nSamplesPerSec = kSampleRate;
    // Two channels of 16 bits make 4 bytes per sample frame, hence 176,400 bytes a second and a
    // block of 4.
    wave.wf.nAvgBytesPerSec = kSampleRate * 4;
    wave.wf.nBlockAlign = 4;
    wave.wBitsPerSample = 16;
    set.videoFormat = reinterpret_cast<BITMAPINFO*>(&picture);
    set.audioFormat = &wave;
    set.typeBlock = &type;
    set.handOffTimeout = 10000;
  }
};

// Standard 9 for the input, as the front end sets it up.
EncodeParamRecord FrontEndRecord() {
  FrontEnd fe;
  Client c(SharedInputs());
  HANDLE h = fe.Entry<PFN_MPEGEncodeOpen>("MPEGEncodeOpen")();
  fe.Entry<PFN_MPEGEncodeConfigure>("MPEGEncodeConfigure")(nullptr, h, &c.set, 4);
  fe.Entry<PFN_MPEGEncodeSetWord>("MPEGEncodeSetStandard")(h, 9);
  // Read back after the same Configure and SetStandard calls that FrontEndSession makes, so the
  // bare library is given the settings the front end works with.
  EncodeParamRecord r{};
  fe.Entry<PFN_MPEGEncodeRecord>("MPEGEncodeGetParam")(h, &r);
  fe.Entry<PFN_MPEGEncodeClose>("MPEGEncodeClose")(h);
  return r;
}

DWORD WINAPI Count(HANDLE, DWORD, ULONG_PTR, DWORD) { return 0; }

void FrontEndSession(benchmark::State& state) {
  Inputs& in = SharedInputs();
  FrontEnd fe;
  // The entries are bound by position, so these names have to follow the order in which
  // FileEncodeEntries returns them.
  const auto [open, close, configure, standard, getParam, setParam, begin, end, video, audio, videoFlush,
              audioFlush] = encfront_bench::FileEncodeEntries(fe);
  if (!open) {
    state.SkipWithError("EncFront.dll does not load");
    return;
  }
  DWORD status = ENC_OK;
  HANDLE h = open();
  for (auto _ : state) {
    Client c(in);
    std::snprintf(c.set.outputName, sizeof c.set.outputName, "%s", (in.dir / "out.mpg").c_str());
    configure(nullptr, h, &c.set, 4);
    standard(h, 9);
    EncodeCallBackInfo info{&Count, nullptr, nullptr};
    // If Begin fails, the feeding loop is passed over, but the flushes and End below still run.
    status = begin(h, &c.set, 1, &info);
    // ID_MPEG_BEGIN's chunk: the front end's audio input per call.
    const DWORD chunk = DWORD(double(kSampleRate) * kRateScale / kRate + 1) * 4;
    const BYTE* pcm = reinterpret_cast<const BYTE*>(in.pcm.data());
    const size_t total = in.pcm.size() * 2;
    int v = 0;
    size_t a = 0;
    bool audioFirst = false;
    while (status == ENC_OK && (v < kPictures || a < total)) {
      // Audio has the turn only while some is left, and then either because the video is finished
      // or because the front end last asked for it.
      const bool audioTurn = a < total && (v >= kPictures || audioFirst);
      EncodeFeedData d{};
      DWORD r;
      if (audioTurn) {
        const DWORD n = DWORD(std::min<size_t>(chunk, total - a));
        d.word2 = ULONG_PTR(pcm + a);
        d.word3 = n;
        // The position moves only when the chunk is accepted; a refused one is offered again from
        // the same place. Video below works the same way.
        if ((r = audio(h, &d)) == ENC_OK) a += n;
      } else {
        d.word1 = ULONG_PTR(&c.picture.header);
        d.word2 = ULONG_PTR(in.Frame(v));
        if ((r = video(h, &d)) == ENC_OK) ++v;
      }
      if (r == ENC_FEED_OTHER_FIRST) {
        // The refused stream gives way and the other keeps the turn until it is refused in its own
        // right, so the front end's answers set the interleaving.
        audioFirst = !audioTurn;
        // When the other stream has run out there is nothing to switch to: the same data is
        // offered again, after a short sleep so as not to spin while the front end works.
        if ((audioTurn && v >= kPictures) || (!audioTurn && a >= total))
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else if (r != ENC_OK && r != ENC_NO_FREE_SLOT) {
        status = r;
      }
    }
    for (auto flush : {videoFlush, audioFlush}) {
      EncodeFeedData d{};
      DWORD r;
      // Both refusals mean trying again, so the loop ends on the first other result, and only then
      // does the next flush or End run.
      while ((r = flush(h, &d)) == ENC_NO_FREE_SLOT || r == ENC_FEED_OTHER_FIRST) {
      }
    }
    // End is called after a failure too; its own result counts only if nothing failed earlier.
    if (const DWORD r = end(h, 0); status == ENC_OK) status = r;
  }
  close(h);
  if (status != ENC_OK) state.SkipWithError("the session failed");
  state.counters["fps"] = benchmark::Counter(double(kPictures) * state.iterations(), benchmark::Counter::kIsRate);
}

void BareVideoLibrary(benchmark::State& state) {
  Inputs& in = SharedInputs();
  // Fetched through a front end of its own, opened and closed before the timed loop starts.
  const EncodeParamRecord r = FrontEndRecord();
  orv::test::VideoEncoderEntries e;
  if (!e.Load()) {
    state.SkipWithError("Qz3Video2.dll does not load");
    return;
  }
  bool ok = true;
  for (auto _ : state) {
    HANDLE h = e.Open();
    BITMAPINFOHEADER input = in.header, output{};
    VideoParamBlock block{};
    VideoParamRecord params{&input, &output, &block};
    e.GetDefaultParam(h, &params);
    // The video words of the front end's standard 9.
    DWORD* w = block.word;
    // The library's defaults were read into the block first, so words not set below keep them.
    w[VPB_FRAMES] = kPictures;
    w[VPB_BITRATE] = r.video.bitRate;
    w[VPB_PICTURE_RATE] = r.video.pictureRate;
    w[VPB_MC_MODE] = r.video.mcMode;
    w[VPB_MC_SEARCH_AREA] = r.video.searchRange;
    w[VPB_MAX_FRAME_INTERVAL] = r.video.maxFrameInterval;
    w[VPB_MAX_GROUP_INTERVAL] = r.video.maxGroupInterval;
    w[VPB_PRE_FILTER] = r.video.preFilter;
    w[VPB_FIELD_PREDICTION] = r.video.fieldPrediction;
    w[VPB_SCENE_CHANGE] = r.video.sceneChange;
    w[VPB_YUV_MODE] = r.video.yuvMode;
    w[VPB_TOP_FIELD_FIRST] = r.video.topFieldFirst;
    w[VPB_PROGRESSIVE] = r.video.progressiveSequence;
    e.SetParam(h, &params);
    BITMAPINFOHEADER* formats[2] = {&input, &output};
    // The library reports through this cell: Begin gets its address, and it is read after each
    // wait on the completion event.
    DWORD cell = 0;
    VideoBeginRecord begin{};
    begin.resultCell = &cell;
    ok = ok && e.Begin(h, formats, &begin) == VENC_OK;
    std::vector<BYTE> buffer(4u << 20);
    FILE* out = std::fopen((in.dir / "bare.m2v").c_str(), "wb");
    // Runs one step past the last picture: steps 0 to 299 encode, and step 300 flushes with a null
    // picture.
    for (int i = 0; ok && i <= kPictures; ++i) {
      VideoEncodeRecord rec{&input, i < kPictures ? const_cast<uint8_t*>(in.Frame(i)) : nullptr, buffer.data(),
                            DWORD(buffer.size()), 0, 0, DWORD(i + 1), 0};
      (i < kPictures ? e.Encode : e.Flush)(h, &rec);
      // The wait has to come before the result cell and bytesWritten are read, and before the next
      // step reuses the same output buffer.
      WaitForSingleObject(begin.completionEvent, INFINITE);
      ok = cell == VENC_OK;
      std::fwrite(buffer.data(), 1, rec.bytesWritten, out);
    }
    std::fclose(out);
    e.End(h, 1);
    e.Close(h);
  }
  if (!ok) state.SkipWithError("the encode failed");
  state.counters["fps"] = benchmark::Counter(double(kPictures) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BareVideoLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(FrontEndSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
