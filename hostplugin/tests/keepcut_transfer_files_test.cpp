// The coded-data transfer on the payloads of a program stream ffmpeg muxes
// with open GOPs: range by range the scriptable front end receives exactly
// the source's coded pictures and audio frames of the range.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "hostplugin/src/ps_parse.h"
#include "hostplugin/tests/transfer_fixture.h"
#include "peers.h"

namespace {

using namespace hox;
using namespace hox_test;

// The payloads of the first video and audio streams, in the order of the
// stream.
struct Payloads {
  std::vector<Bytes> video, audio;
};

Payloads Demux(const Bytes& file, std::mt19937& rng) {
  VideoScanner vs{};
  AudioScanner as{};
  StreamParser parser{};
  parser.videoScanner = &vs;
  parser.audioScanner = &as;
  Payloads p;
  size_t position = 0;
  std::uniform_int_distribution<size_t> blocks(70000, 140000);
  while (position < file.size()) {
    // Blocks of changing sizes; an item that does not end in one is read
    // again from its start.
    const DWORD got = DWORD(std::min(blocks(rng), file.size() - position));
    DWORD offset = 0;
    while (offset < got) {
      DWORD code = 0, length = 0;
      const DWORD r = ParseNextStreamItem(parser, file.data() + position + offset, got - offset, &code, &length);
      if (r != PARSE_OK) break;
      const BYTE* item = file.data() + position + offset;
      if (code == 0xE0) p.video.emplace_back(item + parser.video.payloadOffset, item + length);
      if (code == 0xC0) p.audio.emplace_back(item + parser.audio.payloadOffset, item + length);
      offset += length;
    }
    if (offset == 0) break;
    position += offset;
  }
  return p;
}

class TransferOfFiles : public TransferTest {
 protected:
  static void SetUpTestSuite() {
    TransferTest::SetUpTestSuite();
    dir_ = std::make_unique<orv::test::TempDir>("hoxtransfer");
    const auto v = *dir_ / "v.m2v", a = *dir_ / "a.mp2", ps = *dir_ / "ps.mpg";
    orv::test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t", "4", "-vf", "noise=alls=30:allf=t",
                       "-c:v", "mpeg2video", "-b:v", "3000k", "-g", "15", "-bf", "2", "-f", "mpeg2video", v});
    orv::test::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "4", "-ac", "2", "-c:a",
                       "mp2", "-b:a", "224k", a});
    orv::test::Ffmpeg({"-i", v, "-i", a, "-map", "0", "-map", "1", "-c", "copy", "-f", "vob", ps});
    const std::vector<uint8_t> es = orv::test::ReadFile(v), mp2 = orv::test::ReadFile(a), mux = orv::test::ReadFile(ps);
    video_ = Bytes(es.begin(), es.end());
    audio_ = Bytes(mp2.begin(), mp2.end());
    file_ = Bytes(mux.begin(), mux.end());
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // Feeds payload bytes from the stream offset `from` on, each payload in
  // pieces of random sizes, until the transfer's range is done.
  template <typename Put>
  static void Feed(const std::vector<Bytes>& payloads, size_t from, std::mt19937& rng, Put put) {
    std::uniform_int_distribution<size_t> pieces(1, 3000);
    size_t at = 0;
    for (const Bytes& p : payloads) {
      size_t i = at >= from ? 0 : std::min(p.size(), from - at);
      at += p.size();
      while (i < p.size()) {
        const size_t n = std::min(pieces(rng), p.size() - i);
        if (!put(p.data() + i, DWORD(n))) return;
        i += n;
      }
    }
  }

  static inline std::unique_ptr<orv::test::TempDir> dir_;
  static inline Bytes video_, audio_, file_;
};

TEST_F(TransferOfFiles, RangesOfCodedPicturesArriveWhole) {
  std::mt19937 rng(5);
  const Payloads payloads = Demux(file_, rng);
  Bytes joined;
  for (const Bytes& p : payloads.video) joined.insert(joined.end(), p.begin(), p.end());
  ASSERT_TRUE(joined == video_);
  const std::vector<Span> pictures = PictureSpans(video_);
  // The pictures that begin a GOP (their span starts at a sequence header).
  std::vector<size_t> gopStarts;
  for (size_t i = 0; i < pictures.size(); ++i)
    if (CodeAt(video_, pictures[i].from, 0xB3)) gopStarts.push_back(i);
  ASSERT_GE(gopStarts.size(), 5u);

  struct Range {
    size_t first;  // picture
    bool atPicture;  // the range starts at the picture start code, not the GOP's headers
    DWORD count;
  };
  const Range ranges[] = {{gopStarts[0], false, 40}, {gopStarts[1], false, 15}, {gopStarts[2], true, 23},
                          {gopStarts[3], false, DWORD(pictures.size() - gopStarts[3])}, {gopStarts[4], true, 1}};
  for (const Range& range : ranges) {
    const std::string name = std::to_string(range.first) + (range.atPicture ? " at its picture" : "") + ", " +
                             std::to_string(range.count);
    Recording rec(*this);
    VideoTransfer& t = NewVideo(range.count, CODE_GOP_BROKEN);
    size_t from = pictures[range.first].from;
    if (range.atPicture)
      while (!CodeAt(video_, from, 0x00)) ++from;
    Feed(payloads.video, from, rng, [&](const BYTE* d, DWORD n) {
      DWORD consumed = 0;
      EXPECT_EQ(PutVideoCode(t, d, n, &consumed, 0), TRANSFER_OK);
      return t.rangeDone == 0;
    });
    DWORD passed = 0;
    ASSERT_EQ(UpdateVideoCodeFlush(t, &passed), TRANSFER_OK) << name;
    EXPECT_EQ(passed, range.count) << name;
    const std::vector<Bytes> sent = rec.Sent("MPEGFileTransCodeVideo");
    ASSERT_EQ(sent.size(), range.count) << name;
    for (size_t k = 0; k < sent.size(); ++k) {
      Span s = pictures[range.first + k];
      if (k == 0) s.from = DWORD(from);
      ASSERT_TRUE(Masked(sent[k]) == Masked(Slice(video_, s))) << name << ": picture " << k;
    }
  }
}

TEST_F(TransferOfFiles, RangesOfAudioFramesArriveWhole) {
  std::mt19937 rng(9);
  const Payloads payloads = Demux(file_, rng);
  Bytes joined;
  for (const Bytes& p : payloads.audio) joined.insert(joined.end(), p.begin(), p.end());
  ASSERT_TRUE(joined == audio_);
  // 224 kbit/s at 48 kHz: frames of 672 bytes.
  constexpr size_t kFrame = 672;
  struct Range {
    size_t firstFrame;
    int32_t samples;
    size_t frames;
  };
  const Range ranges[] = {{0, 10000, 9}, {17, 1152 * 30, 30}, {40, 1152 * 5 + 577, 6}, {100, kNoSampleLimit, 0}};
  const size_t total = audio_.size() / kFrame;
  for (const Range& range : ranges) {
    Recording rec(*this);
    AudioTransfer& a = NewAudio(range.samples);
    // The reference of the file's own header.
    ParseAudioHeader(WordAt(audio_.data()), &a.scanner->sync.reference);
    a.scanner->sync.frameSize = CalcAudioFrameSize(a.scanner->sync.reference);
    ASSERT_EQ(a.scanner->sync.frameSize, kFrame);
    Feed(payloads.audio, range.firstFrame * kFrame, rng, [&](const BYTE* d, DWORD n) {
      DWORD consumed = 0;
      EXPECT_EQ(PutAudioCode(a, d, n, &consumed, 0), TRANSFER_OK);
      return a.rangeDone == 0;
    });
    DWORD passed = 0;
    ASSERT_EQ(UpdateAudioCodeFlush(a, &passed), TRANSFER_OK);
    const size_t frames = range.frames ? range.frames : total - range.firstFrame;
    EXPECT_EQ(passed, frames * 1152) << range.firstFrame;
    Bytes all;
    for (const Bytes& b : rec.Sent("MPEGFileTransCodeAudio")) all.insert(all.end(), b.begin(), b.end());
    const size_t from = range.firstFrame * kFrame;
    EXPECT_TRUE(all == Bytes(audio_.begin() + long(from), audio_.begin() + long(from + frames * kFrame)))
        << range.firstFrame << ": " << all.size() << " bytes";
  }
}

}  // namespace
