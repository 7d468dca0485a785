// OrvKxVideo in a graph: a push source feeding it an ffmpeg-made MPEG-2
// elementary stream and a recording sink behind it that takes YUY2. Every
// picture arrives once, in display order, with the stream's times, and its
// pixels match ffmpeg's own decode converted to YUY2 by ffmpeg; a seek
// (flush, discontinuity, new segment) resumes at the next I-picture; the
// end of the stream passes on once; two filters decode side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dshow/formats.h"
#include "scoped_env.h"
#include "test_filters.h"
#include "video_filter_fixture.h"

namespace {

using namespace audiofiltertest;
using namespace videofiltertest;
using orv::dshow::test::Chunk;
using orv::dshow::test::DefaultWaitMs;
using orv::dshow::test::PushSource;
using orv::dshow::test::Received;
using orv::dshow::test::RecordingSink;
using orv::dshow::test::StreamEvent;

constexpr int kWidth = 720;
constexpr int kHeight = 480;
constexpr REFERENCE_TIME kPeriod = 333667;  // 29.97 Hz
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 2;
constexpr int kGop = 12;
constexpr int kFrames = 36;  // three GOPs
constexpr size_t kChunkBytes = 2048;

// ffmpeg's stream and its decode, in YUY2, made once per process.
struct Fixture {
  test::TempDir dir{"orvvfstream"};
  std::vector<uint8_t> stream;
  std::vector<uint8_t> yuy2;  // every picture in display order
  // Byte offsets of the sequence headers (one before each GOP).
  std::vector<size_t> gopStarts;
  // The same stream in a program stream of 2048-byte packs, and the packs
  // that carry the start of each sequence header.
  std::vector<uint8_t> packs;
  std::vector<size_t> gopPacks;
};

const Fixture& Stream() {
  static const Fixture* made = [] {
    auto* f = new Fixture;
    const test::fs::path es = f->dir / "tones.m2v", raw = f->dir / "tones.yuyv";
    test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001", "-frames:v", std::to_string(kFrames),
                  "-c:v", "mpeg2video", "-g", std::to_string(kGop), "-bf", "2", "-b:v", "6M", "-f", "mpeg2video",
                  es.string()});
    // One filter thread: threaded scaling takes some chroma rows from the
    // row above where a slice starts on an odd chroma row.
    test::Ffmpeg({"-filter_threads", "1", "-flags", "+bitexact", "-idct", "simple", "-i", es.string(), "-fps_mode",
                  "passthrough", "-sws_flags", "neighbor", "-pix_fmt", "yuyv422", "-f", "rawvideo", raw.string()});
    const test::fs::path vob = f->dir / "tones.vob";
    test::Ffmpeg({"-i", es.string(), "-c", "copy", "-f", "vob", vob.string()});
    f->stream = test::ReadFile(es);
    f->yuy2 = test::ReadFile(raw);
    f->packs = test::ReadFile(vob);
    for (size_t i = 0; i + 4 <= f->packs.size(); ++i)
      if (f->packs[i] == 0 && f->packs[i + 1] == 0 && f->packs[i + 2] == 1 && f->packs[i + 3] == 0xB3)
        f->gopPacks.push_back(i / kChunkBytes);
    for (size_t i = 0; i + 4 <= f->stream.size(); ++i)
      if (f->stream[i] == 0 && f->stream[i + 1] == 0 && f->stream[i + 2] == 1 && f->stream[i + 3] == 0xB3)
        f->gopStarts.push_back(i);
    return f;
  }();
  return *made;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
  const size_t end = std::min(bytes.size(), at + n);
  return std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(end));
}

// The mean absolute difference and the PSNR of a delivered picture against
// picture `index` of ffmpeg's decode.
struct Match {
  double meanAbs = 1e9;
  double psnr = 0;
};
Match Compare(const std::vector<uint8_t>& picture, int index, int from = 0, int step = 1) {
  const std::vector<uint8_t>& reference = Stream().yuy2;
  Match m;
  if (picture.size() != kFrameBytes || (size_t(index) + 1) * kFrameBytes > reference.size()) return m;
  const uint8_t* r = reference.data() + size_t(index) * kFrameBytes;
  double sumAbs = 0, sumSq = 0;
  for (size_t i = size_t(from); i < kFrameBytes; i += size_t(step)) {
    const double d = double(picture[i]) - double(r[i]);
    sumAbs += std::fabs(d);
    sumSq += d * d;
  }
  const double n = double(kFrameBytes / size_t(step));
  m.meanAbs = sumAbs / n;
  const double mse = sumSq / n;
  m.psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  return m;
}

// The picture of ffmpeg's decode a delivered picture is: the closest one
// (-1: none close).
int WhichPicture(const std::vector<uint8_t>& picture) {
  int best = -1;
  double bestAbs = 1;
  for (int i = 0; i < kFrames; ++i) {
    const double d = Compare(picture, i).meanAbs;
    if (d < bestAbs) best = i, bestAbs = d;
  }
  return best;
}

// Push source, OrvKxVideo and a recording sink taking YUY2, in a graph.
class Chain {
 public:
  explicit Chain(VideoModule& module, const CMediaType& type = Mpeg2Type(MEDIATYPE_Video, kWidth, kHeight, 2)) {
    // Pictures as the decoder made them: no de-interlacing filter.
    module.registry.Set("VFilter", 0);
    OrvRegisterMediaClasses();
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    source = PushSource::Create({type}, 4, 65536);
    sink = RecordingSink::Create();
    filter = module.Create();
    if (!graph || !filter) return;
    EXPECT_EQ(graph->AddFilter(sink, L"Sink"), S_OK);
    EXPECT_EQ(graph->AddFilter(filter, L"OrvKxVideo"), S_OK);
    EXPECT_EQ(graph->AddFilter(source, L"Source"), S_OK);
    IPin* input = PinOf(filter, L"Input");
    IPin* output = PinOf(filter, L"Output");
    EXPECT_EQ(graph->ConnectDirect(source->OutputPin(), input, nullptr), S_OK);
    CMediaType yuy2 = RendererType(MEDIASUBTYPE_YUY2, 16, kWidth, kHeight, RECT{0, 0, kWidth, kHeight}, RECT{});
    EXPECT_EQ(graph->ConnectDirect(output, sink->InputPin(), &yuy2), S_OK);
    input->Release();
    output->Release();
    control = Ask<IMediaControl>(graph, IID_IMediaControl);
  }
  ~Chain() {
    if (control) {
      control->Stop();
      control->Release();
    }
    if (graph) EXPECT_EQ(graph->Release(), 0u);
    if (filter) EXPECT_EQ(filter->Release(), 0u);
    source->Release();
    sink->Release();
  }
  bool Ready() const { return control != nullptr; }

  // The bytes in chunks, the first a sync point at `start` (and a
  // discontinuity when asked).
  void Feed(const std::vector<uint8_t>& bytes, REFERENCE_TIME start, bool discontinuity = false) {
    for (size_t at = 0; at < bytes.size(); at += kChunkBytes) {
      Chunk c = Chunk::Data(Slice(bytes, at, kChunkBytes));
      if (at == 0) c.Times(start, start + 1).Sync().Discontinuity(discontinuity);
      source->AddChunk(c);
    }
  }

  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  PushSource* source = nullptr;
  RecordingSink* sink = nullptr;
  IBaseFilter* filter = nullptr;
};

// The samples between two stream events (from after event `from` up to
// event `to`, exclusive).
std::vector<Received> SamplesBetween(const std::vector<Received>& samples, const std::vector<StreamEvent>& events,
                                     size_t from, size_t to) {
  std::vector<Received> out;
  for (size_t i = from; i < to && i < events.size(); ++i)
    if (events[i].kind == StreamEvent::kSample) out.push_back(samples[events[i].sample]);
  return out;
}

TEST(VideoFilterStream, DeliversEveryPictureOnceInDisplayOrderWithTheStreamsTimes) {
  const Fixture& f = Stream();
  ASSERT_EQ(f.yuy2.size(), kFrames * kFrameBytes);
  VideoModule module;
  Chain chain(module);
  ASSERT_TRUE(chain.Ready());
  const REFERENCE_TIME start = 10000000;
  chain.Feed(f.stream, start);
  chain.source->AddEndOfStream();
  ASSERT_EQ(chain.control->Run(), S_OK);
  ASSERT_TRUE(chain.sink->WaitForEndOfStream());
  ASSERT_TRUE(chain.source->WaitUntilDone());

  const std::vector<Received> samples = chain.sink->Samples();
  ASSERT_EQ(samples.size(), size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    const Received& s = samples[size_t(i)];
    ASSERT_EQ(s.bytes.size(), kFrameBytes);
    const Match m = Compare(s.bytes, i);
    EXPECT_LT(m.meanAbs, 1.0);
    EXPECT_GT(m.psnr, 45.0);
    ASSERT_EQ(s.timeResult, S_OK);
    if (i == 0) {
      // The sync point's time is the first picture's presentation time.
      EXPECT_EQ(s.start, start);
    } else {
      EXPECT_EQ(s.start, samples[0].start + i * kPeriod);
    }
    EXPECT_EQ(s.stop, s.start + kPeriod);
  }
  EXPECT_EQ(chain.sink->EndOfStreamCount(), 1);
  const std::vector<StreamEvent> events = chain.sink->Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, StreamEvent::kEndOfStream) << "the end passes on after the last picture";
}

TEST(VideoFilterStream, ASeekResumesAtTheNextIPictureWithTheNewTimes) {
  const Fixture& f = Stream();
  ASSERT_GE(f.gopStarts.size(), 3u);
  VideoModule module;
  Chain chain(module);
  ASSERT_TRUE(chain.Ready());
  // The first GOP, then a seek to the sequence header before the third
  // GOP's I-picture: the stream goes on from there, marked as a
  // discontinuity with its new time. The two B-pictures coded after that
  // I-picture belong to the GOP before it and are not shown.
  chain.Feed(Slice(f.stream, 0, f.gopStarts[1]), 0);
  chain.source->AddBeginFlush();
  chain.source->AddEndFlush();
  const REFERENCE_TIME resumed = 50000000;
  chain.source->AddNewSegment(resumed, resumed + 100000000, 1.0);
  const size_t seek = f.gopStarts[2];
  chain.Feed(Slice(f.stream, seek, f.stream.size() - seek), resumed, true);
  chain.source->AddEndOfStream();
  ASSERT_EQ(chain.control->Run(), S_OK);
  ASSERT_TRUE(chain.sink->WaitForEndOfStream());
  ASSERT_TRUE(chain.source->WaitUntilDone());

  const std::vector<Received> samples = chain.sink->Samples();
  const std::vector<StreamEvent> events = chain.sink->Events();
  size_t segment = events.size();
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].kind == StreamEvent::kNewSegment) segment = i;
  ASSERT_LT(segment, events.size());
  EXPECT_EQ(events[segment].start, resumed);
  const std::vector<Received> after = SamplesBetween(samples, events, segment + 1, events.size());
  ASSERT_FALSE(after.empty());
  // The first picture shown is the third GOP's I-picture, and the rest of
  // the stream follows it in order, a frame period apart.
  EXPECT_EQ(WhichPicture(after[0].bytes), 2 * kGop);
  EXPECT_EQ(after.size(), size_t(kFrames - 2 * kGop));
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(WhichPicture(after[i].bytes), int(2 * kGop + i));
    if (i == 0) {
      // The data resumes with the sequence header before the I-picture:
      // the new time is that picture's.
      EXPECT_EQ(after[i].start, resumed);
    } else {
      EXPECT_EQ(after[i].start - after[i - 1].start, kPeriod);
    }
  }
  EXPECT_EQ(chain.sink->EndOfStreamCount(), 1);
}

// A seek that lands inside a GOP, on a 2048-byte boundary of the stream as
// a splitter's seek or a push source delivers it: no sequence header and
// no I-picture where the data starts. The pictures before the next
// I-picture cannot be decoded; from there on every picture comes, in
// order, a frame period apart from the new time on.
TEST(VideoFilterStream, ASeekIntoTheMiddleOfAGopResumesAtTheNextIPicture) {
  const Fixture& f = Stream();
  ASSERT_GE(f.gopStarts.size(), 3u);
  ASSERT_GE(f.gopPacks.size(), 3u);
  ASSERT_EQ(f.packs.size() % kChunkBytes, 0u);
  ASSERT_GT(f.gopPacks[2], f.gopPacks[1] + 2);
  const struct Case {
    const char* what;
    bool packs;
    size_t seek;  // where the data resumes, a 2048-byte boundary
  } cases[] = {
      // The elementary stream: in the first half of the second GOP, and
      // just before the third GOP's sequence header.
      {"elementary, early in the GOP", false,
       (f.gopStarts[1] + (f.gopStarts[2] - f.gopStarts[1]) / 3) / kChunkBytes * kChunkBytes},
      {"elementary, late in the GOP", false, (f.gopStarts[2] - 1) / kChunkBytes * kChunkBytes},
      // The program stream: a pack in the middle of the second GOP, and
      // the pack before the one with the third GOP's sequence header.
      {"packs, early in the GOP", true, (f.gopPacks[1] + 2) * kChunkBytes},
      {"packs, late in the GOP", true, (f.gopPacks[2] - 1) * kChunkBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t>& bytes = c.packs ? f.packs : f.stream;
    const size_t firstGopEnd = c.packs ? f.gopPacks[1] * kChunkBytes : f.gopStarts[1];
    VideoModule module;
    Chain chain(module, Mpeg2Type(c.packs ? MEDIATYPE_MPEG2_PES : MEDIATYPE_Video, kWidth, kHeight, 2));
    ASSERT_TRUE(chain.Ready());
    chain.Feed(Slice(bytes, 0, firstGopEnd), 0);
    chain.source->AddBeginFlush();
    chain.source->AddEndFlush();
    const REFERENCE_TIME resumed = 50000000;
    chain.source->AddNewSegment(resumed, resumed + 100000000, 1.0);
    chain.Feed(Slice(bytes, c.seek, bytes.size() - c.seek), resumed, true);
    chain.source->AddEndOfStream();
    ASSERT_EQ(chain.control->Run(), S_OK);
    ASSERT_TRUE(chain.sink->WaitForEndOfStream());
    ASSERT_TRUE(chain.source->WaitUntilDone());

    const std::vector<Received> samples = chain.sink->Samples();
    const std::vector<StreamEvent> events = chain.sink->Events();
    size_t segment = events.size();
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i].kind == StreamEvent::kNewSegment) segment = i;
    ASSERT_LT(segment, events.size());
    const std::vector<Received> after = SamplesBetween(samples, events, segment + 1, events.size());
    ASSERT_EQ(after.size(), size_t(kFrames - 2 * kGop));
    for (size_t i = 0; i < after.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(WhichPicture(after[i].bytes), int(2 * kGop + i));
      if (i == 0) {
        EXPECT_GE(after[i].start, resumed);
        EXPECT_TRUE(after[i].discontinuity);
      } else {
        EXPECT_EQ(after[i].start - after[i - 1].start, kPeriod);
      }
    }
    EXPECT_EQ(chain.sink->EndOfStreamCount(), 1);
  }
}

TEST(VideoFilterStream, TwoFiltersInOneProcessDecodeSideBySideWithCopiesOfTheirOwn) {
  const Fixture& f = Stream();
  VideoModule module;
  std::unique_ptr<Chain> chains[2];
  for (auto& chain : chains) {
    chain = std::make_unique<Chain>(module);
    ASSERT_TRUE(chain->Ready());
  }
  EXPECT_EQ(LibraryCopies(module.Dir(), "OrvKxVideo-DS-").size(), 2u);
  EXPECT_EQ(LibraryCopies(module.Dir(), "OrvKxDisp-DS-").size(), 2u);
  // Each its own stream: the whole one, and the last GOP alone.
  chains[0]->Feed(f.stream, 0);
  chains[1]->Feed(Slice(f.stream, f.gopStarts[2], f.stream.size() - f.gopStarts[2]), 0);
  for (auto& chain : chains) chain->source->AddEndOfStream();
  ASSERT_EQ(chains[0]->control->Run(), S_OK);
  ASSERT_EQ(chains[1]->control->Run(), S_OK);
  for (auto& chain : chains) ASSERT_TRUE(chain->sink->WaitForEndOfStream());
  const std::vector<Received> whole = chains[0]->sink->Samples();
  const std::vector<Received> last = chains[1]->sink->Samples();
  ASSERT_EQ(whole.size(), size_t(kFrames));
  ASSERT_EQ(last.size(), size_t(kGop));
  for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(WhichPicture(whole[i].bytes), int(i)) << i;
  for (size_t i = 0; i < last.size(); ++i) EXPECT_EQ(WhichPicture(last[i].bytes), int(2 * kGop + i)) << i;
  for (auto& chain : chains) chain.reset();
  EXPECT_TRUE(LibraryCopies(module.Dir(), "OrvKxVideo-DS-").empty());
  EXPECT_TRUE(LibraryCopies(module.Dir(), "OrvKxDisp-DS-").empty());
}

TEST(VideoFilterStream, AnAttachedWideLetterboxFormatChangesTheAspectOfThePictures) {
  const Fixture& f = Stream();
  std::vector<std::vector<uint8_t>> second;
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "16:9 letterboxed" : "4:3");
    VideoModule module;
    Chain chain(module);
    ASSERT_TRUE(chain.Ready());
    const std::vector<uint8_t> gop = Slice(f.stream, 0, f.gopStarts[1]);
    Chunk first = Chunk::Data(Slice(gop, 0, kChunkBytes));
    first.Times(0, 1).Sync();
    if (wide) {
      CMediaType type = Mpeg2Type(MEDIATYPE_Video, kWidth, kHeight, 3);
      reinterpret_cast<MPEG2VIDEOINFO*>(type.pbFormat)->dwFlags = AMMPEG2_LetterboxAnalogOut;
      first.Attach(type);
    }
    chain.source->AddChunk(first);
    for (size_t at = kChunkBytes; at < gop.size(); at += kChunkBytes)
      chain.source->AddChunk(Chunk::Data(Slice(gop, at, kChunkBytes)));
    chain.source->AddEndOfStream();
    ASSERT_EQ(chain.control->Run(), S_OK);
    ASSERT_TRUE(chain.sink->WaitForEndOfStream());
    const std::vector<Received> samples = chain.sink->Samples();
    ASSERT_GE(samples.size(), 2u);
    second.push_back(samples[1].bytes);
  }
  ASSERT_EQ(second.size(), 2u);
  // At 4:3 the picture fills the frame as ffmpeg decodes it; at 16:9 it is
  // squeezed between black bars, far from it.
  EXPECT_LT(Compare(second[0], 1).meanAbs, 1.0);
  EXPECT_GT(Compare(second[1], 1).meanAbs, 10.0);
}

}  // namespace

namespace {

// The fourth picture of the first GOP as the filter draws it for a sink
// taking this type (empty when it never came).
std::vector<uint8_t> DrawnAs(const GUID& subtype, WORD bits, int height) {
  const Fixture& f = Stream();
  VideoModule module;
  module.registry.Set("VFilter", 0);
  OrvRegisterMediaClasses();
  IGraphBuilder* graph = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  if (!graph) return {};
  PushSource* source = PushSource::Create({Mpeg2Type(MEDIATYPE_Video, kWidth, kHeight, 2)}, 4, 65536);
  RecordingSink* sink = RecordingSink::Create();
  IBaseFilter* filter = module.Create();
  std::vector<uint8_t> picture;
  if (filter) {
    graph->AddFilter(sink, L"Sink");
    graph->AddFilter(filter, L"OrvKxVideo");
    graph->AddFilter(source, L"Source");
    IPin* input = PinOf(filter, L"Input");
    IPin* output = PinOf(filter, L"Output");
    EXPECT_EQ(graph->ConnectDirect(source->OutputPin(), input, nullptr), S_OK);
    CMediaType type = RendererType(subtype, bits, kWidth, height, RECT{0, 0, kWidth, kHeight}, RECT{});
    EXPECT_EQ(graph->ConnectDirect(output, sink->InputPin(), &type), S_OK);
    input->Release();
    output->Release();
    const std::vector<uint8_t> gop = Slice(f.stream, 0, f.gopStarts[1]);
    for (size_t at = 0; at < gop.size(); at += kChunkBytes) {
      Chunk c = Chunk::Data(Slice(gop, at, kChunkBytes));
      if (at == 0) c.Times(0, 1).Sync();
      source->AddChunk(c);
    }
    source->AddEndOfStream();
    IMediaControl* control = Ask<IMediaControl>(graph, IID_IMediaControl);
    EXPECT_EQ(control->Run(), S_OK);
    EXPECT_TRUE(sink->WaitForEndOfStream());
    control->Stop();
    control->Release();
    const std::vector<Received> samples = sink->Samples();
    if (samples.size() > 3) picture = samples[3].bytes;
  }
  EXPECT_EQ(graph->Release(), 0u);
  if (filter) EXPECT_EQ(filter->Release(), 0u);
  source->Release();
  sink->Release();
  return picture;
}

// A pixel of a drawn picture as 8-bit red, green and blue (bits 15: RGB555).
struct Rgb {
  int r, g, b;
};
Rgb PixelOf(const std::vector<uint8_t>& p, int bits, int x, int y, const RGBQUAD* palette) {
  const int bytes = bits == 15 ? 2 : bits / 8;
  const int pitch = (bytes * kWidth + 3) & ~3;
  const uint8_t* at = p.data() + size_t(y) * size_t(pitch) + size_t(x) * size_t(bytes);
  switch (bits) {
    case 32:
    case 24: return {at[2], at[1], at[0]};
    case 16: {
      const int v = at[0] | (at[1] << 8);
      return {((v >> 11) & 31) * 255 / 31, ((v >> 5) & 63) * 255 / 63, (v & 31) * 255 / 31};
    }
    case 15: {
      const int v = at[0] | (at[1] << 8);
      return {((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31};
    }
    default: return {palette[at[0]].rgbRed, palette[at[0]].rgbGreen, palette[at[0]].rgbBlue};
  }
}

TEST(VideoFilterStream, EachRendererTypeIsDrawnInItsOwnLayoutAndOrientation) {
  const std::vector<uint8_t> yuy2 = DrawnAs(MEDIASUBTYPE_YUY2, 16, kHeight);
  ASSERT_EQ(yuy2.size(), kFrameBytes);
  EXPECT_LT(Compare(yuy2, 3).meanAbs, 1.0);
  // UYVY: the same samples, chroma first.
  const std::vector<uint8_t> uyvy = DrawnAs(MEDIASUBTYPE_UYVY, 16, kHeight);
  ASSERT_EQ(uyvy.size(), kFrameBytes);
  std::vector<uint8_t> swapped(uyvy.size());
  for (size_t i = 0; i + 1 < uyvy.size(); i += 2) swapped[i] = uyvy[i + 1], swapped[i + 1] = uyvy[i];
  EXPECT_EQ(swapped, yuy2);

  // RGB32 bottom-up is RGB32 top-down with its lines in the other order.
  const std::vector<uint8_t> up = DrawnAs(MEDIASUBTYPE_RGB32, 32, kHeight);
  const std::vector<uint8_t> down = DrawnAs(MEDIASUBTYPE_RGB32, 32, -kHeight);
  const size_t line = size_t(kWidth) * 4;
  ASSERT_EQ(up.size(), line * kHeight);
  ASSERT_EQ(down.size(), line * kHeight);
  for (int y = 0; y < kHeight; y += 7)
    EXPECT_TRUE(std::equal(down.begin() + long(size_t(y) * line), down.begin() + long(size_t(y + 1) * line),
                           up.begin() + long(size_t(kHeight - 1 - y) * line)))
        << "line " << y;

  // The shallower RGB types hold the same colours, as their depth allows.
  RGBQUAD palette[256] = {};
  {
    ScreenDepth screen(8);
    VideoModule module;
    IBaseFilter* filter = module.Create();
    ASSERT_NE(filter, nullptr);
    IPin* output = PinOf(filter, L"Output");
    const std::vector<CMediaType> offers = OffersOf(output);
    ASSERT_EQ(offers.size(), 7u);
    std::memcpy(palette, reinterpret_cast<const VIDEOINFO*>(offers[6].pbFormat)->bmiColors, sizeof palette);
    output->Release();
    EXPECT_EQ(filter->Release(), 0u);
  }
  const struct {
    const char* what;
    GUID subtype;
    WORD bits;
    int pixelBits;  // 15 for RGB555
    double tolerance;
  } cases[] = {
      {"RGB24", MEDIASUBTYPE_RGB24, 24, 24, 1.0},
      {"RGB565", MEDIASUBTYPE_RGB565, 16, 16, 8.0},
      {"RGB555", MEDIASUBTYPE_RGB555, 16, 15, 8.0},
      {"RGB8", MEDIASUBTYPE_RGB8, 8, 8, 64.0},  // 16 luma and 4 x 4 chroma levels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> drawn = DrawnAs(c.subtype, c.bits, kHeight);
    const int pitch = ((c.bits * kWidth + 7) / 8 + 3) & ~3;
    ASSERT_EQ(drawn.size(), size_t(pitch) * kHeight);
    double sum = 0;
    int n = 0;
    for (int y = 0; y < kHeight; y += 5)
      for (int x = 0; x < kWidth; x += 5) {
        const Rgb a = PixelOf(drawn, c.pixelBits, x, y, palette), b = PixelOf(up, 32, x, y, palette);
        sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        n += 3;
      }
    EXPECT_LT(sum / n, c.tolerance);
  }
}

}  // namespace

namespace {

// A stream of many GOPs with a small VBV buffer (10 x 16 kbit), and its
// picture types in display order.
struct LongStream {
  test::TempDir dir{"orvvflong"};
  std::vector<uint8_t> stream;
  int frames = 0;
  int bPictures = 0;
  std::string displayTypes;  // I, P or B of each picture in display order
};

const LongStream& Long() {
  static const LongStream* made = [] {
    auto* s = new LongStream;
    s->frames = 120;
    const test::fs::path es = s->dir / "long.m2v";
    test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001", "-frames:v", std::to_string(s->frames),
                  "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-sc_threshold", "1000000000", "-b:v", "1M",
                  "-maxrate", "1M", "-bufsize", "160k", "-f", "mpeg2video", es.string()});
    s->stream = test::ReadFile(es);
    s->displayTypes = test::PictureTypes(es);
    s->bPictures = int(std::count(s->displayTypes.begin(), s->displayTypes.end(), 'B'));
    return s;
  }();
  return *made;
}

// The counts of the statistics line a reset writes ("DropI=..."), from
// the module folder's orvmpeg.ini.
struct DropCounts {
  int i = -1, p = -1, b = -1, total = -1;
};
DropCounts LastStatistics(const test::fs::path& folder) {
  const std::string file = (folder / "orvmpeg.ini").string();
  DropCounts c;
  for (int n = 0;; ++n) {
    char value[512] = {};
    const std::string key = "No" + std::to_string(n);
    if (GetPrivateProfileStringA("DShow", key.c_str(), "", value, sizeof value, file.c_str()) == 0) break;
    const char* at = std::strstr(value, "DropI=");
    if (at) std::sscanf(at, "DropI=%d_/_DropP=%d_/_DropB=%d_/_Total=%d", &c.i, &c.p, &c.b, &c.total);
  }
  return c;
}

// A renderer that reports every picture it gets the same number of frame
// periods late: once the first pictures are past, the filter decodes the
// reference pictures only (B-pictures dropped, their count kept); at 8
// periods (less than a GOP) no reference picture is passed over. Whether
// the worker decodes the stream while the source feeds it (the input
// type's VBV size bounds how far the source runs ahead) or the whole
// stream was buffered ahead and is decoded at its end.
TEST(VideoFilterQuality, SteadyLatenessFromTheRendererDropsBPicturesAndCountsThem) {
  const LongStream& s = Long();
  ASSERT_GT(s.bPictures, s.frames / 2);
  const struct {
    const char* what;
    int vbv;  // vbv_buffer_size_value of the input type's sequence header
  } cases[] = {{"decoded while fed", 10}, {"buffered ahead, decoded at the end", 112}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VideoModule module;
    module.registry.Set("MsgBox", 1);
    module.registry.Set("VFilter", 0);
    OrvRegisterMediaClasses();
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    CMediaType type = Mpeg2Type(MEDIATYPE_Video, 352, 240, 2);
    BYTE* header = reinterpret_cast<BYTE*>(reinterpret_cast<MPEG2VIDEOINFO*>(type.pbFormat)->dwSequenceHeader);
    header[10] = BYTE((header[10] & 0xE0) | (c.vbv >> 5));
    header[11] = BYTE((header[11] & 0x07) | ((c.vbv & 31) << 3));
    PushSource* source = PushSource::Create({type}, 4, 65536);
    RecordingSink* sink = RecordingSink::Create();
    IBaseFilter* filter = module.Create();
    ASSERT_NE(filter, nullptr);
    graph->AddFilter(sink, L"Sink");
    graph->AddFilter(filter, L"OrvKxVideo");
    graph->AddFilter(source, L"Source");
    IPin* input = PinOf(filter, L"Input");
    IPin* output = PinOf(filter, L"Output");
    EXPECT_EQ(graph->ConnectDirect(source->OutputPin(), input, nullptr), S_OK);
    CMediaType yuy2 = RendererType(MEDIASUBTYPE_YUY2, 16, 352, 240, RECT{0, 0, 352, 240}, RECT{});
    EXPECT_EQ(graph->ConnectDirect(output, sink->InputPin(), &yuy2), S_OK);
    input->Release();
    output->Release();
    sink->SetLateness(8 * kPeriod);
    for (size_t at = 0; at < s.stream.size(); at += kChunkBytes) {
      Chunk chunk = Chunk::Data(Slice(s.stream, at, kChunkBytes));
      if (at == 0) chunk.Times(0, 1).Sync();
      source->AddChunk(chunk);
    }
    source->AddEndOfStream();
    IMediaControl* control = Ask<IMediaControl>(graph, IID_IMediaControl);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_TRUE(sink->WaitForEndOfStream());
    EXPECT_TRUE(source->WaitUntilDone());
    control->Stop();
    control->Release();

    const std::vector<Received> samples = sink->Samples();
    const DropCounts counts = LastStatistics(module.Dir());
    // The decoder library does not count a B-picture it passes over right
    // before the sequence end: the total may miss that one.
    EXPECT_GE(counts.total, s.frames - 1);
    EXPECT_LE(counts.total, s.frames);
    EXPECT_EQ(counts.i, 0);
    EXPECT_EQ(counts.p, 0);
    EXPECT_GT(counts.b, s.bPictures / 3);
    EXPECT_EQ(samples.size(), size_t(counts.total - counts.b));
    // Each picture shown keeps its presentation time, the picture's place
    // in display order times the frame period, and the places left out are
    // those of B-pictures.
    ASSERT_EQ(s.displayTypes.size(), size_t(s.frames));
    std::string missing;
    REFERENCE_TIME next = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(samples[i].start % kPeriod, 0);
      ASSERT_GE(samples[i].start, next);
      for (REFERENCE_TIME t = next; t < samples[i].start; t += kPeriod) missing += s.displayTypes[size_t(t / kPeriod)];
      next = samples[i].start + kPeriod;
    }
    EXPECT_EQ(missing, std::string(missing.size(), 'B'));
    EXPECT_GT(missing.size(), size_t(s.bPictures / 3));
    EXPECT_EQ(graph->Release(), 0u);
    EXPECT_EQ(filter->Release(), 0u);
    source->Release();
    sink->Release();
  }
}

}  // namespace
