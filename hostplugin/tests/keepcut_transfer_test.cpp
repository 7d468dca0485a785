// The coded-data transfer on streams written here, handed to the
// scriptable front end, which records every coded-data call with its bytes.
#include "hostplugin/keepcut/transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostplugin/src/job_state.h"
#include "hostplugin/tests/fake_encfront.h"
#include "hostplugin/tests/transfer_fixture.h"
#include "win32/win32.h"

namespace {

using namespace hox;
using namespace hox_test;

// The counts stop a range at each kind of boundary. OpenGops gives groups of six in the order I B
// B P B B, so 1 ends on the first I, 4 on its P, 7 on the I-picture of the second group and 10 on
// that group's P. The B-pictures right behind those must not go out.
TEST_F(TransferTest, ARangeSendsExactlyItsPicturesAndNothingOfTheNext) {
  const StreamSpec spec = OpenGops(3);
  const Bytes source = WriteStream(spec);
  const std::vector<Span> pictures = PictureSpans(source);
  for (DWORD count : {1u, 4u, 7u, 10u}) {
    Recording rec(*this);
    VideoTransfer& t = NewVideo(count, 0);
    FeedVideo(t, source, 0, 13);
    DWORD passed = 0;
    // Asked before the flush: a range that has all its pictures must report 1 by then, without the
    // flush having to finish it.
    EXPECT_EQ(GetVideoCodeCount(t, &passed), 1u) << count;
    ASSERT_EQ(UpdateVideoCodeFlush(t, &passed), TRANSFER_OK) << count;
    EXPECT_EQ(passed, count);
    const std::vector<Bytes> sent = rec.Sent("MPEGFileTransCodeVideo");
    ASSERT_EQ(sent.size(), count);
    for (DWORD i = 0; i < count; ++i) {
      EXPECT_EQ(rec.Count("MPEGFileTransCodeVideo", i), 1u);
      // Masked takes out the header fields the transfer may rewrite, such as the temporal
      // reference. All other bytes must match the source.
      EXPECT_TRUE(Masked(sent[i]) == Masked(Slice(source, pictures[i]))) << "picture " << i << " of " << count;
    }
  }
}

// The new number of an I- or P-picture is the count of pictures shown before it, which includes
// the B-pictures that follow it in the stream. I7 B5 B6 becomes I2 B0 B1, then P10 B8 B9 becomes
// P5 B3 B4. The second group starts from 0 again instead of running on from 6.
TEST_F(TransferTest, GroupsAreRenumberedFromTheCutAndRestartAtTheNextIPicture) {
  // A range that starts inside a GOP: the source's references run on from
  // pictures that are not copied.
  StreamSpec spec;
  spec.gops = {{{'I', 7}, {'B', 5}, {'B', 6}, {'P', 10}, {'B', 8}, {'B', 9}},
               {{'I', 2}, {'B', 0}, {'B', 1}, {'P', 5}, {'B', 3}, {'B', 4}}};
  const Bytes source = WriteStream(spec);
  Recording rec(*this);
  VideoTransfer& t = NewVideo(100, 0);
  FeedVideo(t, source, 0, 29);
  DWORD passed = 0;
  ASSERT_EQ(UpdateVideoCodeFlush(t, &passed), TRANSFER_OK);
  // The range asks for 100 pictures and the source ends after 12, so the flush has to push out
  // what is still kept back, and the result is the number really passed.
  EXPECT_EQ(passed, 12u);
  const std::vector<Bytes> sent = rec.Sent("MPEGFileTransCodeVideo");
  std::vector<int> references;
  for (const Bytes& b : sent) references.push_back(TemporalReferenceOf(b));
  EXPECT_EQ(references, (std::vector<int>{2, 0, 1, 5, 3, 4, 2, 0, 1, 5, 3, 4}));
}

TEST_F(TransferTest, ACutPictureIsHeldUntilTheRangeAfterItCompletesItsGroup) {
  // The cut picture alone (held), then the rest of the scene after it: the
  // held I-picture is sent once, numbered with the B-pictures that follow.
  StreamSpec spec;
  spec.gops = {{{'I', 9}, {'B', 7}, {'B', 8}, {'P', 12}, {'B', 10}, {'B', 11}}};
  const Bytes source = WriteStream(spec);
  const std::vector<Span> pictures = PictureSpans(source);
  Recording rec(*this);
  VideoTransfer& t = NewVideo(0, 0);
  // The mode is set before the range is reset, here and for the range after the cut, so that each
  // range starts in its own mode.
  SetVideoCodeMode(t, VIDEO_CODE_HOLD_CUT);
  ResetVideoCodeOutput(t, CODE_OUTPUT_RANGE, 1, CODE_GOP_CLOSED);
  FeedVideo(t, source, 0, 5);
  DWORD passed = 0;
  ASSERT_EQ(UpdateVideoCodeFlush(t, &passed), TRANSFER_OK);
  // The held picture counts as passed for its own range although no call has carried it yet. The
  // caller's picture count is therefore right before the picture is sent.
  EXPECT_EQ(passed, 1u);
  EXPECT_EQ(rec.Calls("MPEGFileTransCodeVideo"), 0);
  SetVideoCodeMode(t, VIDEO_CODE_AFTER_CUT);
  // Five is the count of B B P B B. The held I-picture was counted by the range before and is not
  // counted again, so the two ranges send 1 + 5 = 6 pictures.
  ResetVideoCodeOutput(t, CODE_OUTPUT_RANGE, 5, 0);
  FeedVideo(t, source, pictures[1].from, 8);
  ASSERT_EQ(UpdateVideoCodeFlush(t, &passed), TRANSFER_OK);
  SetVideoCodeMode(t, VIDEO_CODE_NORMAL);
  const std::vector<Bytes> sent = rec.Sent("MPEGFileTransCodeVideo");
  ASSERT_EQ(sent.size(), 6u);
  std::vector<int> references;
  for (size_t i = 0; i < sent.size(); ++i) {
    references.push_back(TemporalReferenceOf(sent[i]));
    // The bytes of the held picture are compared as well: feeding the second range must not
    // overwrite or drop what the first one left in the transfer.
    EXPECT_TRUE(Masked(sent[i]) == Masked(Slice(source, pictures[i]))) << i;
  }
  EXPECT_EQ(references, (std::vector<int>{2, 0, 1, 5, 3, 4}));
  // The held range's GOP flags reached its GOP header.
  EXPECT_EQ(GopFlagsOf(sent[0]), 0x40);
}

// Skipped pictures stand in for pictures the time stamps say are missing. A gap of 3 is of the
// order of one group, while 40 is many times longer than one, and both must be filled in full.
TEST_F(TransferTest, AStampGapInsertsSkippedPicturesOfTheReferenceSize) {
  for (DWORD gap : {3u, 40u}) {
    const Bytes source = WriteStream(OpenGops(2));
    const std::vector<Span> pictures = PictureSpans(source);
    Recording rec(*this);
    VideoTransfer& t = NewVideo(1000, 0);
    t.referenceWidth = 352;
    t.referenceHeight = 288;
    // Picture by picture; the fourth picture (a P-picture) comes after a gap.
    for (size_t i = 0; i < pictures.size(); ++i) {
      const Span s = pictures[i];
      // Each hand-in runs to the start of the next picture, and the last to the end of the stream,
      // so no byte between two pictures is left out and the gap belongs to exactly one picture.
      const DWORD end = i + 1 < pictures.size() ? pictures[i + 1].from : DWORD(source.size());
      DWORD consumed = 0;
      ASSERT_EQ(PutVideoCode(t, source.data() + s.from, end - s.from, &consumed, i == 3 ? gap : 0), TRANSFER_OK)
          << gap;
    }
    DWORD passed = 0;
    ASSERT_EQ(UpdateVideoCodeFlush(t, &passed), TRANSFER_OK) << gap;
    ASSERT_EQ(DWORD(rec.Calls("MPEGEncodeVideoSkipFrame")), gap);
    for (DWORD k = 0; k < gap; ++k) {
      EXPECT_EQ(rec.Word("MPEGEncodeVideoSkipFrame", k, 0), 352u);
      EXPECT_EQ(rec.Word("MPEGEncodeVideoSkipFrame", k, 1), 288u);
      EXPECT_EQ(rec.Word("MPEGEncodeVideoSkipFrame", k, 3), 1u);
      // The vbv_delay of the picture held when the gap is filled: the
      // P-picture after the group of the one that came after the gap.
      EXPECT_EQ(rec.Word("MPEGEncodeVideoSkipFrame", k, 4), VbvOf(6));
    }
    // Skipped pictures count towards the range like copied ones: 12 source pictures with a gap of
    // 3 pass 15, with a gap of 40 they pass 52.
    EXPECT_EQ(passed, DWORD(pictures.size()) + gap);
    const std::vector<Bytes> sent = rec.Sent("MPEGFileTransCodeVideo");
    ASSERT_EQ(sent.size(), pictures.size() + gap);
    size_t skipped = 0;
    // A skipped picture is recognised by its size and its last byte. The size is tested first,
    // which keeps the index inside shorter pictures.
    for (const Bytes& b : sent) skipped += b.size() == kFakeSkipPictureBytes && b[kFakeSkipPictureBytes - 1] == 0x5A;
    EXPECT_EQ(skipped, gap);
  }
}

// CompleteVideoRange makes up the pictures a range still lacks once the source has no more. The
// cases separate a range that is short from three that must be left alone: one that is exactly
// full, one ended by its count and one holding a cut picture.
TEST_F(TransferTest, ARangeTheSourceEndsBeforeIsCompletedWithSkippedPictures) {
  // One open group I2 B0 B1 P5 B3 B4 (6 pictures) fed whole.
  const Bytes source = WriteStream(OpenGops(1));
  struct Case {
    const char* name;
    DWORD mode, count;
    // The numbers are in sending order, not in display order. With a count of 4 the last P gets 3
    // instead of 5, because the two B-pictures that would be shown before it are outside the
    // range.
    std::vector<int> references;  // of the pictures sent; empty: none sent
    int skipped;
  } cases[] = {
      // Four pictures short: skipped pictures shown before P5 repeat it
      // (they predict from it), so frames 5 to 9 all show P5.
      {"short by four", VIDEO_CODE_NORMAL, 10, {2, 0, 1, 9, 3, 4, 5, 6, 7, 8}, 4},
      {"whole", VIDEO_CODE_NORMAL, 6, {2, 0, 1, 5, 3, 4}, 0},
      // A range that ended by its count lacks nothing.
      {"done", VIDEO_CODE_NORMAL, 4, {2, 0, 1, 3}, 0},
      // A held cut picture waits for the range after it.
      {"held cut", VIDEO_CODE_HOLD_CUT, 1, {}, 0},
  };
  for (const Case& c : cases) {
    Recording rec(*this);
    VideoTransfer& t = NewVideo(0, 0);
    t.referenceWidth = 352;
    t.referenceHeight = 288;
    SetVideoCodeMode(t, c.mode);
    ResetVideoCodeOutput(t, CODE_OUTPUT_RANGE, c.count, 0);
    FeedVideo(t, source, 0, 7);
    // This call must come after the last byte is fed and before the flush. The P-picture goes out
    // ahead of B3 and B4 with its number raised from 5 to 9, which is possible only while its
    // group is still unsent.
    ASSERT_EQ(CompleteVideoRange(t), TRANSFER_OK) << c.name;
    DWORD passed = 0;
    ASSERT_EQ(UpdateVideoCodeFlush(t, &passed), TRANSFER_OK) << c.name;
    // The sent pictures are read after this change of mode, so the held cut case also shows that
    // going back to normal does not release the picture.
    SetVideoCodeMode(t, VIDEO_CODE_NORMAL);
    EXPECT_EQ(passed, c.count) << c.name;
    EXPECT_EQ(rec.Calls("MPEGEncodeVideoSkipFrame"), c.skipped) << c.name;
    std::vector<int> references;
    for (const Bytes& b : rec.Sent("MPEGFileTransCodeVideo")) references.push_back(TemporalReferenceOf(b));
    EXPECT_EQ(references, c.references) << c.name;
  }
}

// If the held picture were taken as part of the second range, only two pictures would seem to be
// missing and the range would come out one short.
TEST_F(TransferTest, ARangeAfterAHeldCutIsCompletedToItsOwnCount) {
  // The held I-picture was its own range's; the range after it asks for 8
  // pictures and the source holds 5 (B0 B1 P5 B3 B4): 3 skipped pictures.
  const Bytes source = WriteStream(OpenGops(1));
  const std::vector<Span> pictures = PictureSpans(source);
  Recording rec(*this);
  VideoTransfer& t = NewVideo(0, 0);
  t.referenceWidth = 352;
  t.referenceHeight = 288;
  SetVideoCodeMode(t, VIDEO_CODE_HOLD_CUT);
  ResetVideoCodeOutput(t, CODE_OUTPUT_RANGE, 1, CODE_GOP_CLOSED);
  FeedVideo(t, source, 0, 5);
  DWORD passed = 0;
  ASSERT_EQ(UpdateVideoCodeFlush(t, &passed), TRANSFER_OK);
  SetVideoCodeMode(t, VIDEO_CODE_AFTER_CUT);
  ResetVideoCodeOutput(t, CODE_OUTPUT_RANGE, 8, 0);
  FeedVideo(t, source, pictures[1].from, 8);
  ASSERT_EQ(CompleteVideoRange(t), TRANSFER_OK);
  ASSERT_EQ(UpdateVideoCodeFlush(t, &passed), TRANSFER_OK);
  SetVideoCodeMode(t, VIDEO_CODE_NORMAL);
  EXPECT_EQ(rec.Calls("MPEGEncodeVideoSkipFrame"), 3);
  // Nine are sent in all: the held I-picture, the five pictures of the source and the three
  // skipped ones.
  EXPECT_EQ(rec.Sent("MPEGFileTransCodeVideo").size(), 9u);
}

// A gap wider than what is left of the range: the skipped pictures fill it
// and no picture past the range's count is sent, with a count or without.
TEST_F(TransferTest, AStampGapPastTheRangesEndSendsNoPictureBeyondItsCount) {
  StreamSpec spec;
  // Groups without B-pictures have the same order in the stream and on screen, so the count of the
  // range alone decides where it ends.
  for (int g = 0; g < 2; ++g) spec.gops.push_back({{'I', 0}, {'P', 1}, {'P', 2}, {'P', 3}, {'P', 4}, {'P', 5}});
  const Bytes source = WriteStream(spec);
  const std::vector<Span> pictures = PictureSpans(source);
  constexpr DWORD kCount = 8;
  // Three pictures come before the gap, which leaves 5 of the 8. A gap of 3 is smaller than that,
  // 5 is just as much, 6 is one too many and 1000 is far beyond it.
  for (DWORD gap : {3u, 5u, 6u, 1000u}) {
    Recording rec(*this);
    VideoTransfer& t = NewVideo(kCount, 0);
    t.referenceWidth = 352;
    t.referenceHeight = 288;
    for (size_t i = 0; i < pictures.size(); ++i) {
      const Span s = pictures[i];
      const DWORD end = i + 1 < pictures.size() ? pictures[i + 1].from : DWORD(source.size());
      DWORD consumed = 0;
      // All twelve pictures are handed in, also those after the range is full. Such calls must
      // still return TRANSFER_OK and send nothing more.
      ASSERT_EQ(PutVideoCode(t, source.data() + s.from, end - s.from, &consumed, i == 3 ? gap : 0), TRANSFER_OK)
          << gap;
    }
    DWORD passed = 0;
    ASSERT_EQ(UpdateVideoCodeFlush(t, &passed), TRANSFER_OK) << gap;
    DWORD counted = 0, coded = 0;
    const std::vector<Bytes> sent = rec.Sent("MPEGFileTransCodeVideo");
    for (size_t i = 0; i < sent.size(); ++i) {
      counted += rec.Count("MPEGFileTransCodeVideo", int(i));
      // The counts handed over with the calls could be right while the data holds an extra
      // picture, so the picture start codes in the bytes are counted separately. Skipped pictures
      // have one too.
      for (size_t at = 0; at + 4 <= sent[i].size(); ++at) coded += CodeAt(sent[i], at, 0x00) ? 1 : 0;
    }
    EXPECT_EQ(counted, kCount) << gap;
    EXPECT_EQ(coded, kCount) << gap;
  }
}

// A sequence end code in the middle of the output would end the sequence there, although further
// ranges may follow. It is therefore dropped even when it is the last thing the source holds.
TEST_F(TransferTest, ATrailingSequenceEndCodeIsDropped) {
  StreamSpec spec = OpenGops(1);
  spec.endCode = true;
  const Bytes source = WriteStream(spec);
  Recording rec(*this);
  VideoTransfer& t = NewVideo(100, 0);
  FeedVideo(t, source, 0, 11);
  DWORD passed = 0;
  ASSERT_EQ(UpdateVideoCodeFlush(t, &passed), TRANSFER_OK);
  Bytes all;
  for (const Bytes& b : rec.Sent("MPEGFileTransCodeVideo")) all.insert(all.end(), b.begin(), b.end());
  // The end code is four bytes long. The range is not full when the source ends, so it is the
  // flush that sends the last picture and has to leave the code off.
  EXPECT_EQ(all.size(), source.size() - 4);
  EXPECT_TRUE(Masked(all) == Masked(Bytes(source.begin(), source.end() - 4)));
}

// In a closed GOP no B-picture refers to the group before it, so nothing is broken by a cut. That
// is why asking for a broken link on a closed group leaves 0x40 and does not add 0x20.
TEST_F(TransferTest, TheFirstGopOfARangeTakesItsFlags) {
  struct Case {
    const char* name;
    DWORD flags;
    bool closedInSource;
    BYTE firstGopBits;  // closed_gop 0x40, broken_link 0x20 of the first GOP sent
  };
  const Case cases[] = {
      {"as it is", 0, false, 0x00},
      {"closed", CODE_GOP_CLOSED, false, 0x40},
      {"broken", CODE_GOP_BROKEN, false, 0x20},
      {"broken but already closed", CODE_GOP_BROKEN, true, 0x40},
  };
  for (const Case& c : cases) {
    StreamSpec spec = OpenGops(2);
    spec.closedFirst = c.closedInSource;
    const Bytes source = WriteStream(spec);
    Recording rec(*this);
    VideoTransfer& t = NewVideo(100, c.flags);
    FeedVideo(t, source, 0, 64);
    DWORD passed = 0;
    ASSERT_EQ(UpdateVideoCodeFlush(t, &passed), TRANSFER_OK) << c.name;
    const std::vector<Bytes> sent = rec.Sent("MPEGFileTransCodeVideo");
    EXPECT_EQ(GopFlagsOf(sent.at(0)), c.firstGopBits) << c.name;
    // The second GOP (picture 6) keeps the source's own flags.
    EXPECT_EQ(GopFlagsOf(sent.at(6)), 0) << c.name;
  }
}

TEST_F(TransferTest, AGopWithoutASequenceHeaderGetsTheKeptOne) {
  StreamSpec spec = OpenGops(2);
  spec.sequenceHeaders = false;
  const Bytes source = WriteStream(spec);
  FirstSequenceHeader kept{};
  const Bytes header = SequenceHeaderBytes();
  std::memcpy(kept.bytes, header.data(), header.size());
  kept.length = DWORD(header.size());

  Recording rec(*this);
  VideoTransfer& t = NewVideo(100, 0);
  // The transfer is given a pointer to the kept header, so the header must live as long as
  // pictures are fed.
  t.firstSequenceHeader = &kept;
  FeedVideo(t, source, 0, 17);
  DWORD passed = 0;
  ASSERT_EQ(UpdateVideoCodeFlush(t, &passed), TRANSFER_OK);
  const std::vector<Bytes> sent = rec.Sent("MPEGFileTransCodeVideo");
  const std::vector<Span> pictures = PictureSpans(source);
  ASSERT_EQ(sent.size(), pictures.size());
  // Pictures 0 and 6 begin the two groups. The header has to come before the group's own bytes,
  // and before every group that lacks one, not just the first of the range.
  for (size_t i : {size_t(0), size_t(6)}) {
    Bytes expected = header;
    const Bytes own = Slice(source, pictures[i]);
    expected.insert(expected.end(), own.begin(), own.end());
    EXPECT_TRUE(Masked(sent[i]) == Masked(expected)) << i;
  }

  // One that would not fit fails with the buffer as it was.
  VideoTransfer& small = NewVideo(100, 0, DWORD(pictures[1].from + 4));
  // This buffer holds the first picture and four bytes more, which is too little for inserting the
  // sequence header in front of it.
  small.firstSequenceHeader = &kept;
  DWORD consumed = 0;
  EXPECT_EQ(PutVideoCode(small, source.data(), DWORD(source.size()), &consumed, 0), TRANSFER_FAILED);
  // The fill is still the length of the first picture and its bytes are in their old place, so the
  // room was checked before anything was moved.
  ASSERT_EQ(small.fill, pictures[1].from);
  EXPECT_EQ(0, std::memcmp(small.buffer, source.data(), small.fill));
}

TEST_F(TransferTest, ACodeBufferOverflowFails) {
  const Bytes source = WriteStream(OpenGops(1));
  VideoTransfer& t = NewVideo(100, 0, 64);
  DWORD consumed = 0;
  EXPECT_EQ(PutVideoCode(t, source.data(), DWORD(source.size()), &consumed, 0), TRANSFER_FAILED);
}

// The count need not be a multiple of a frame. Eight frames are 9216 samples and nine are 10368;
// for a range of 10000 the transfer passes nine whole frames and holds back the tenth.
TEST_F(TransferTest, AnAudioRangeEndsBeforeTheFrameThatWouldPassItsCount) {
  const Bytes frames = AudioFrames(12);
  Recording rec(*this);
  AudioTransfer& a = NewAudio(10000);
  DWORD consumed = 0;
  // Pieces of 500 bytes are cut without regard to the frames, so a frame can begin in one hand-in
  // and end in another. Feeding goes on after the range is full and must still succeed.
  for (size_t at = 0; at < frames.size(); at += 500) {
    const DWORD n = DWORD(std::min<size_t>(500, frames.size() - at));
    ASSERT_EQ(PutAudioCode(a, frames.data() + at, n, &consumed, 0), TRANSFER_OK);
  }
  DWORD passed = 0;
  EXPECT_EQ(GetAudioCodeCount(a, &passed), 1u);
  ASSERT_EQ(UpdateAudioCodeFlush(a, &passed), TRANSFER_OK);
  EXPECT_EQ(passed, 9u * 1152u);
  Bytes all;
  DWORD samples = 0;
  const std::vector<Bytes> sent = rec.Sent("MPEGFileTransCodeAudio");
  for (size_t i = 0; i < sent.size(); ++i) {
    all.insert(all.end(), sent[i].begin(), sent[i].end());
    samples += rec.Count("MPEGFileTransCodeAudio", int(i));
  }
  EXPECT_EQ(samples, 9u * 1152u);
  // Frames count from 0, so the start of frame 9 is the end of the ninth frame.
  EXPECT_TRUE(all == Bytes(frames.begin(), frames.begin() + long(AudioFrameStart(9))));
}

// Audio frames missing before a hand-in (by its time stamp) become silent
// frames, but never more than the range has room for: the range's frames,
// silent or copied, are those a copy of its count would pass.
TEST_F(TransferTest, MissingAudioFramesBecomeSilenceOnlyAsFarAsTheRangeReaches) {
  // The first frame's header over zeros.
  static Bytes silent;
  silent = AudioFrames(3);
  silent.resize(AudioFrameStart(1));
  std::fill(silent.begin() + 4, silent.end(), BYTE(0));
  // The session is set by a free function and not per transfer, so it is kept here and put back at
  // the end for the tests that follow.
  const TransferSession saved = GetTransferSession();
  TransferSession withSilence = saved;
  // The lambda has no captures; it can use the silent frame because that is static.
  withSilence.silentFrame = [](const BYTE** data, DWORD* bytes, DWORD* samples) {
    *data = silent.data();
    *bytes = DWORD(silent.size());
    *samples = 1152;
  };
  SetTransferSession(withSilence);
  struct Case {
    DWORD missing;   // handed with the second hand-in, after three frames
    DWORD silences;  // silent frames sent
  } cases[] = {
      {0, 0},
      {2, 2},
      // A stamp far ahead of the stream: what the range of 10 frames has
      // left beside the four frames begun.
      {6, 6},
      {7, 6},
      {4000000000u, 6},
  };
  const Bytes frames = AudioFrames(12);
  // Every case must end at 10 frames. With 2 missing that is 3 copied, 2 silent and 5 copied; with
  // 6 it is 3, 6 and 1. The largest value times 1152 samples does not fit in 32 bits, so the limit
  // must hold without relying on that product.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    Recording rec(*this);
    AudioTransfer& a = NewAudio(10 * 1152);
    DWORD consumed = 0;
    // The first hand-in stops 100 bytes before the end of the third frame. The silence must wait
    // until that frame is complete, or it would be sent into the middle of it.
    const DWORD split = DWORD(AudioFrameStart(3) - 100);
    ASSERT_EQ(PutAudioCode(a, frames.data(), split, &consumed, 0), TRANSFER_OK);
    ASSERT_EQ(PutAudioCode(a, frames.data() + split, DWORD(frames.size()) - split, &consumed, c.missing),
              TRANSFER_OK);
    DWORD passed = 0;
    ASSERT_EQ(UpdateAudioCodeFlush(a, &passed), TRANSFER_OK);
    const std::vector<Bytes> sent = rec.Sent("MPEGFileTransCodeAudio");
    DWORD samples = 0, silences = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
      samples += rec.Count("MPEGFileTransCodeAudio", int(i));
      // A silent frame is found by comparing a whole call with it, so each one has to be sent by a
      // call of its own.
      silences += sent[i] == silent ? 1 : 0;
    }
    EXPECT_EQ(silences, c.silences);
    EXPECT_EQ(samples, 10u * 1152u);
    EXPECT_EQ(passed, 10u * 1152u);
  }
  SetTransferSession(saved);
}

// A refusal asking for the other stream first is retried, and what ends the retries depends on the
// case. If the other stream has ended, data and flush give up after 92 calls without an error
// code. A stop does not look at that and runs to the general limit of 1002 calls, which sets error
// 68. A requested stop ends it after the first call.
TEST_F(TransferTest, RefusedHandOversAreRetriedUntilTheirLimits) {
  struct Case {
    const char* name;
    bool audio;
    int kind;  // 0 data, 1 flush, 2 stop
    bool otherEnded, stopRequested;
    DWORD result, errorCode;
    int calls;
  };
  const Case cases[] = {
      {"video data, for ever", false, 0, false, false, TRANSFER_FAILED, 68, 1002},
      {"video data, audio ended", false, 0, true, false, TRANSFER_OTHER_ENDED, 0, 92},
      {"audio flush, video ended", true, 1, true, false, TRANSFER_OTHER_ENDED, 0, 92},
      {"video stop, audio ended", false, 2, true, false, TRANSFER_FAILED, 68, 1002},
      {"audio data, feeder stopped", true, 0, false, true, TRANSFER_STOPPED, 0, 1},
  };
  // Static, because the callbacks below have no captures and read these two directly.
  static bool ended, stopped;
  for (const Case& c : cases) {
    const char* entry = c.audio ? (c.kind == 0   ? "MPEGFileTransCodeAudio"
                                   : c.kind == 1 ? "MPEGFileTransCodeAudioFlush"
                                                 : "MPEGFileTransCodeAudioStop")
                                : (c.kind == 0   ? "MPEGFileTransCodeVideo"
                                   : c.kind == 1 ? "MPEGFileTransCodeVideoFlush"
                                                 : "MPEGFileTransCodeVideoStop");
    Recording rec(*this);
    // With -1 the refusal stays for every call, as the 1002 calls need; the 0 after the hand-over
    // takes it away again for the next case.
    fake().setAnswer(entry, ENC_FEED_OTHER_FIRST, -1);
    ended = c.otherEnded;
    stopped = c.stopRequested;
    // Cleared for each case: the first one leaves 68 here and the second expects 0.
    values_.errorCode = 0;
    const BYTE data[4] = {1, 2, 3, 4};
    DWORD r;
    if (c.audio) {
      AudioTransfer& a = NewAudio(kNoSampleLimit);
      a.otherStreamEnded = [] { return ended; };
      a.stopRequested = [] { return stopped; };
      r = c.kind == 0 ? AudioCodeSend(a, 1152, data, 4) : c.kind == 1 ? AudioCodeSendFlush(a, 0, data, 4) : AudioCodeSendStop(a);
    } else {
      VideoTransfer& t = NewVideo(1, 0);
      t.otherStreamEnded = [] { return ended; };
      r = c.kind == 0 ? VideoCodeSend(t, 1, data, 4) : c.kind == 1 ? VideoCodeSendFlush(t, 0, data, 4) : VideoCodeSendStop(t);
    }
    fake().setAnswer(entry, ENC_FEED_OTHER_FIRST, 0);
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(values_.errorCode, c.errorCode) << c.name;
    EXPECT_EQ(rec.Calls(entry), c.calls) << c.name;
  }
}

// An error status reaches the caller in two ways. A data hand-over still returns 0 and only
// records the code, as with 37, while a flush both records and returns it, as with 41. Status 16
// is not an error and leaves no trace.
TEST_F(TransferTest, CallbackStatusesOfHandOvers) {
  const BYTE data[4] = {1, 2, 3, 4};
  VideoTransfer& t = NewVideo(1, 0);
  struct Case {
    const char* name;
    DWORD status;
    bool flush;
    DWORD result, errorCode;
  };
  const Case cases[] = {
      {"data, status not an error", 16, false, 0, 0},
      {"data, error status", 37, false, 0, 37},
      {"flush, error status", 41, true, 41, 41},
      {"flush, fine", 0, true, 0, 0},
  };
  for (const Case& c : cases) {
    values_.errorCode = 0;
    SetStatus(c.status);
    const DWORD r = c.flush ? VideoCodeSendFlush(t, 0, data, 4) : VideoCodeSend(t, 1, data, 4);
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(values_.errorCode, c.errorCode) << c.name;
  }
  SetStatus(0);
  // A refusal other than 68 is the hand-over's result at once.
  Recording rec(*this);
  // Only one call is refused. If the transfer tried again, the second call would be accepted, and
  // both the result and the call count of 1 would be wrong.
  fake().setAnswer("MPEGFileTransCodeVideo", ENC_GIVEN_UP, 1);
  EXPECT_EQ(VideoCodeSend(t, 1, data, 4), DWORD(ENC_GIVEN_UP));
  EXPECT_EQ(rec.Calls("MPEGFileTransCodeVideo"), 1);
}

// The buffer holds a GOP header, a picture header at byte 8 and a second one at byte 16. The
// reference is taken modulo 1024: 1541 becomes 517, which gives 0x81 in byte 12 and 0x7F in byte
// 13, whose low six bits belong to the next fields and stay set.
TEST(ChangeReference, RewritesOnlyTheTenBitsOfTheFirstPictureHeader) {
  Bytes b = {0, 0, 1, 0xB8, 0, 8, 0, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xF8, 0, 0, 1, 0, 0, 0};
  const Bytes before = b;
  ChangeReference(b.data(), 1024 + 517, DWORD(b.size()));
  EXPECT_EQ(b[12], BYTE(517 >> 2));
  EXPECT_EQ(b[13], BYTE((517 & 3) << 6 | 0x3F));
  Bytes others = b, othersBefore = before;
  // With the two changed bytes removed from both copies the rest must be equal, which covers the
  // GOP header before them and the second picture header after them.
  for (Bytes* v : {&others, &othersBefore}) v->erase(v->begin() + 12, v->begin() + 14);
  EXPECT_TRUE(others == othersBefore);
}

}  // namespace
