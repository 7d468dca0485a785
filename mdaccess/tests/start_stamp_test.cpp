// The start of a program stream's video that the positioning learns once
// per file: a file where it cannot be learnt is not searched for it again
// at every positioning.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fixtures.h"
#include "mdaccess/src/stream_syntax.h"
#include "mdaccess/src/video_position.h"
#include "tests/support/ps_writer.h"

namespace {

namespace test = orv::test;

// Learning positions frames 0 to 59 in vain on a stream whose video packets
// hold no picture; the next positionings of the file (at that frame rate)
// go on without it, until the cache is cleared. The reader's position shows
// whether the file was read.
TEST(StartStamp, AFileWhoseStartCannotBeLearntIsNotSearchedAgain) {
  test::TempDir dir;
  mdtest::Bytes bytes;
  for (uint64_t i = 0; i < 40; ++i) {
    mdtest::Append(&bytes, mdtest::Mpeg2Pack(i * 3600));
    mdtest::Append(&bytes, mdtest::Mpeg2Packet(0xE0, true, 90000 + i * 3600, false, 0, 2000));
  }
  mdtest::Append(&bytes, mdtest::kEndCode);
  test::WriteFile(dir / "no_pictures.mpg", bytes);

  md::ClearStartTimeCache();
  auto slot = std::make_unique<md::MdVideoSlot>();
  *slot = md::MdVideoSlot{};
  ASSERT_TRUE(md::AllocateVideoBuffers(slot.get()));
  std::strcpy(slot->path, (dir / "no_pictures.mpg").c_str());
  slot->file = mdtest::OpenForReading(dir / "no_pictures.mpg");
  slot->programStream = md::kProgramStream;
  slot->packKind = md::kPackMpeg2;
  slot->frameRate = 25000;
  int32_t start = -1;
  EXPECT_NE(md::PositionVideo(10, &start, slot.get()), md::kPositioned);

  constexpr uint64_t kUntouched = 12345;
  uint64_t stamp = 1, position = 1;
  const auto learnt = [&] {
    slot->reader.position = kUntouched;
    return md::LearnVideoStartStamp(slot.get(), &stamp, &position);
  };
  EXPECT_EQ(learnt(), 0);
  EXPECT_EQ(slot->reader.position, kUntouched);
  // Another frame rate positions other frames: learnt anew.
  slot->frameRate = 30000;
  EXPECT_EQ(learnt(), 0);
  EXPECT_NE(slot->reader.position, kUntouched);
  EXPECT_EQ(learnt(), 0);
  EXPECT_EQ(slot->reader.position, kUntouched);
  md::ClearStartTimeCache();
  EXPECT_EQ(learnt(), 0);
  EXPECT_NE(slot->reader.position, kUntouched);
  md::CloseReader(&slot->reader);
  md::FreeVideoBuffers(slot.get());
}

}  // namespace
