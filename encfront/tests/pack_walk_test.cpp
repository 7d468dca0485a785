// The pack walk over bytes in memory: what it meets in a program stream
// whose packs are damaged.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/ps_writer.h"
#include "pack_walk.h"

namespace {

using namespace mpegparse;

struct Met {
  WalkEvent event;
  size_t at;
  uint32_t kind;  // of a pack
  uint64_t pts;   // of a packet
};

std::vector<Met> Walk(const mdtest::Bytes& bytes) {
  std::vector<Met> met;
  PackWalker walker(bytes.data(), bytes.size(), 0);
  if (!walker.Start(false)) return met;
  WalkItem item;
  for (int step = 0; step < 100; ++step) {
    const WalkEvent e = walker.Next(&item);
    met.push_back({e, item.at, e == kWalkPack ? item.pack.kind : 0, e == kWalkPacket ? item.packet.pts : 0});
    if (e != kWalkPack && e != kWalkPacket) break;
  }
  return met;
}

// A pack whose first byte after the start code has its top bit set is of
// neither kind: the walk passes over it to the sound pack after it, whose
// kind and packets it reports.
TEST(PackWalk, APackWithItsTopBitSetIsPassedOver) {
  for (int first : {0x80, 0xA1, 0xC4, 0xFF}) {
    mdtest::Bytes bytes;
    bytes.reserve(128);
    mdtest::Append(&bytes, mdtest::Mpeg1Pack(0));
    bytes[4] = uint8_t(first);
    const size_t pack = bytes.size();
    mdtest::Append(&bytes, mdtest::Mpeg2Pack(3600));
    const size_t packet = bytes.size();
    mdtest::Append(&bytes, mdtest::Mpeg2Packet(0xE0, true, 7200, false, 0));
    mdtest::Append(&bytes, mdtest::kEndCode);
    const std::vector<Met> met = Walk(bytes);
    ASSERT_EQ(met.size(), 3u) << first;
    EXPECT_EQ(met[0].event, kWalkPack) << first;
    EXPECT_EQ(met[0].at, pack) << first;
    EXPECT_EQ(met[0].kind, uint32_t(kPackMpeg2)) << first;
    EXPECT_EQ(met[1].event, kWalkPacket) << first;
    EXPECT_EQ(met[1].at, packet) << first;
    EXPECT_EQ(met[1].pts, 7200u) << first;
    EXPECT_EQ(met[2].event, kWalkEnd) << first;
  }
}

}  // namespace
