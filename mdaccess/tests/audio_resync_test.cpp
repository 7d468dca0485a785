// The audio resynchronisation on runs of frame headers, on a stream written
// here.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fixtures.h"
#include "mdaccess/src/audio_position.h"

namespace {

namespace test = orv::test;

// A Layer I stream at 64 kbit/s and 44.1 kHz (frames of 68 bytes, 72 with
// the 4-byte padding slot), CRC-protected: its headers' second byte has
// bit 0 clear. The search for three headers in a row finds the first whole
// frame from any position within the frame before it.
TEST(AudioResync, RunsOfLayerIHeadersWithCrcAndPadding) {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> starts;
  for (int i = 0; i < 12; ++i) {
    const bool padded = i % 3 != 0;
    starts.push_back(bytes.size());
    const uint8_t header[4] = {0xFF, 0xFE, uint8_t(0x20 | (padded ? 0x02 : 0)), 0x00};
    bytes.insert(bytes.end(), header, header + 4);
    bytes.resize(starts.back() + (padded ? 72 : 68), 0);
  }
  test::TempDir dir;
  test::WriteFile(dir / "layer1.mp1", bytes);
  auto slot = std::make_unique<md::MdAudioSlot>();
  *slot = md::MdAudioSlot{};
  ASSERT_TRUE(md::AllocateAudioBuffers(slot.get()));
  std::strcpy(slot->path, (dir / "layer1.mp1").c_str());
  md::ResetReaderIfChanged(&slot->reader, slot->path, mdtest::OpenForReading(dir / "layer1.mp1"));
  slot->samplesPerFrame = 384;
  slot->bitRate = 64000;
  slot->samplingRate = 44100;
  for (size_t frame = 0; frame + 4 < starts.size(); ++frame)
    for (uint64_t from : {starts[frame], starts[frame] + 1, starts[frame + 1] - 1}) {
      uint64_t position = from;
      ASSERT_TRUE(md::ResyncAudio(slot.get(), &position)) << from;
      EXPECT_EQ(position, from == starts[frame] ? starts[frame] : starts[frame + 1]) << from;
    }
  md::CloseReader(&slot->reader);
  md::FreeAudioBuffers(slot.get());
}

}  // namespace
