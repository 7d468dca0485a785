// The picture count of the positioning on a small elementary stream written
// here: field pairs count once, as frames, and the picture-type window
// holds the frames' coding types.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fixtures.h"
#include "mdaccess/src/video_position.h"

namespace {

namespace test = orv::test;
using Bytes = std::vector<uint8_t>;

enum Type { I = 1, P = 2, B = 3 };
enum Structure { kTop = 1, kBottom = 2, kFrame = 3 };

void StartCode(Bytes* b, uint8_t code) { b->insert(b->end(), {0, 0, 1, code}); }

// A picture header with its picture coding extension and one slice.
void Picture(Bytes* b, int reference, Type type, Structure structure) {
  StartCode(b, 0x00);
  b->push_back(uint8_t(reference >> 2));
  b->push_back(uint8_t((reference & 3) << 6 | type << 3 | 7));
  b->insert(b->end(), {0xFF, 0xF8});
  if (type != I) b->push_back(0x80);  // the forward f_code and its padding
  StartCode(b, 0xB5);
  b->insert(b->end(), {0x8F, 0xFF, uint8_t(0xF0 | structure), 0x80, 0x80});
  StartCode(b, 0x01);
  b->insert(b->end(), 24, 0x55);
}

Bytes FieldStream() {
  Bytes b;
  StartCode(&b, 0xB3);
  b.insert(b.end(), {0x0D, 0x00, 0x90, 0x13, 0xFF, 0xFF, 0xE0, 0x18});
  StartCode(&b, 0xB8);
  b.insert(b.end(), {0x00, 0x08, 0x00, 0x00});
  Picture(&b, 0, I, kTop);
  Picture(&b, 0, I, kBottom);  // frame 0
  Picture(&b, 3, P, kBottom);
  Picture(&b, 3, P, kTop);  // frame 1
  Picture(&b, 1, B, kTop);
  Picture(&b, 1, B, kBottom);  // frame 2
  Picture(&b, 2, B, kFrame);   // frame 3
  Picture(&b, 6, I, kTop);
  Picture(&b, 6, P, kBottom);  // of other types: no pair
  Picture(&b, 4, B, kTop);
  Picture(&b, 5, B, kBottom);  // of other temporal references: no pair
  Picture(&b, 9, P, kFrame);   // frame 4
  StartCode(&b, 0xB7);
  return b;
}

TEST(PictureCount, FieldPairsCountOnceAndUnpairedFieldsNot) {
  test::TempDir dir;
  test::WriteFile(dir / "fields.m2v", FieldStream());
  auto slot = std::make_unique<md::MdVideoSlot>();
  *slot = md::MdVideoSlot{};
  ASSERT_TRUE(md::AllocateVideoBuffers(slot.get()));
  std::strcpy(slot->path, (dir / "fields.m2v").c_str());
  slot->file = mdtest::OpenForReading(dir / "fields.m2v");
  slot->programStream = md::kElementaryStream;
  slot->frameRate = 25000;
  int32_t start = -1;
  // A frame past the end: the whole stream is counted.
  ASSERT_EQ(md::PositionVideo(20, &start, slot.get()), md::kPositioned);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(slot->windowBase, 0u);
  const int32_t types[] = {I, P, B, B, P, -1};
  for (int32_t frame = 0; frame < 6; ++frame) EXPECT_EQ(md::PictureTypeAt(slot.get(), frame), types[frame]) << frame;
  EXPECT_EQ(slot->scan.frameCounter, 5);
  EXPECT_EQ(slot->endOfData, 1u);
  // Positioned at frame 2: the stop comes at the first picture after it.
  ASSERT_EQ(md::PositionVideo(2, &start, slot.get()), md::kPositioned);
  EXPECT_EQ(slot->scan.frameCounter, 3);
  EXPECT_EQ(slot->endOfData, 0u);
  md::CloseReader(&slot->reader);
  md::FreeVideoBuffers(slot.get());
}

}  // namespace
