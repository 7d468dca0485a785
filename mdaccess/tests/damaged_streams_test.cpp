// A fuzz run of fixed length over the fixtures, damaged as streams get
// damaged: truncated, bytes flipped, packs dropped or repeated, and the
// file cut into random parts. The probe, the packet walk and the time
// search must answer sensibly and (in the sanitizer build) touch nothing
// they should not.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <random>

#include "fixtures.h"
#include "mdaccess/fuzz/fuzz_cases.h"

namespace {

namespace test = orv::test;
using Bytes = std::vector<uint8_t>;

// Offsets of the pack headers (00 00 01 BA) of a stream.
std::vector<size_t> Packs(const Bytes& b) {
  std::vector<size_t> out;
  for (size_t i = 0; i + 4 <= b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xBA) out.push_back(i);
  return out;
}

enum Damage { kTruncate, kFlipBytes, kDropPacks, kRepeatPacks, kDamages };

Bytes Damaged(const Bytes& original, Damage damage, std::mt19937_64& random) {
  Bytes b = original;
  const auto pick = [&](size_t n) { return n ? size_t(random() % n) : 0; };
  const std::vector<size_t> packs = Packs(b);
  switch (damage) {
    case kTruncate: b.resize(pick(b.size())); break;
    case kFlipBytes:
      for (int i = 0, n = 1 + int(pick(64)); i < n && !b.empty(); ++i) b[pick(b.size())] ^= uint8_t(1 + pick(255));
      break;
    case kDropPacks:
    case kRepeatPacks: {
      if (packs.size() < 3) break;
      const size_t first = pick(packs.size() - 1), count = 1 + pick(std::min<size_t>(8, packs.size() - 1 - first));
      const size_t from = packs[first], to = packs[first + count];
      if (damage == kDropPacks) {
        b.erase(b.begin() + from, b.begin() + to);
      } else {
        const Bytes again(b.begin() + from, b.begin() + to);
        b.insert(b.begin() + to, again.begin(), again.end());
      }
      break;
    }
    default: break;
  }
  return b;
}

TEST(DamagedStreams, ProbeWalkAndTimeSearchHoldTogether) {
  std::mt19937_64 random(0x6D64616363657373);
  int runs = 0;
  for (const char* name : {"dvd.mpg", "vob.vob", "mpeg.mpg", "vcd.dat", "wrapped.vob", "audio_only.mpg", "es.m2v",
                           "es.mp2"}) {
    const Bytes original = test::ReadFile(mdtest::Fixture(name));
    for (int i = 0; i < 24; ++i, ++runs) {
      const Bytes file = Damaged(original, Damage(i % kDamages), random);
      Bytes input(mdfuzz::kControlBytes);
      for (uint8_t& c : input) c = uint8_t(random());
      input.insert(input.end(), file.begin(), file.end());
      EXPECT_TRUE(mdfuzz::RunProbe(input.data(), input.size())) << name << " run " << i;
      EXPECT_TRUE(mdfuzz::RunPacketWalk(input.data(), input.size())) << name << " run " << i;
      EXPECT_TRUE(mdfuzz::RunTimeSearch(input.data(), input.size())) << name << " run " << i;
    }
  }
  EXPECT_EQ(runs, 192);
}

// Eight damaged copies of each fixture, a random control word before each,
// through one of the fuzz cases.
void RunOnDamagedCopies(uint64_t seed, std::initializer_list<const char*> names,
                        bool (*run)(const uint8_t*, size_t)) {
  std::mt19937_64 random(seed);
  for (const char* name : names) {
    const Bytes original = test::ReadFile(mdtest::Fixture(name));
    for (int i = 0; i < 8; ++i) {
      const Bytes file = Damaged(original, Damage(i % kDamages), random);
      Bytes input(mdfuzz::kControlBytes);
      for (uint8_t& c : input) c = uint8_t(random());
      input.insert(input.end(), file.begin(), file.end());
      EXPECT_TRUE(run(input.data(), input.size())) << name << " run " << i;
    }
  }
}

// The position queries and the I-picture calls on damaged streams.
TEST(DamagedStreams, QueriesAnswerAsTheyShould) {
  RunOnDamagedCopies(0x71756572696573,
                     {"long_vob_cgop.vob", "long_mpeg.mpg", "vcd.dat", "wrapped.vob", "audio_only.mpg", "long_es.m2v",
                      "es.m1v", "es.mp2"},
                     mdfuzz::RunQueries);
}

// The readers on damaged streams: random and sequential reads of both kinds.
TEST(DamagedStreams, ReadersAnswerAsTheyShould) {
  RunOnDamagedCopies(0x7265616465727321,
                     {"dvd.mpg", "mpeg.mpg", "vcd.dat", "removed.vob", "es.m2v", "es.mp2", "crc.mp2"},
                     mdfuzz::RunReads);
}

// The inputs that once made the query and reader targets fail, as they were
// saved, through every call of their case: the targets make one kind of
// call per input and bound its length, which need not be the call or the
// bytes that failed.
TEST(DamagedStreams, SavedCrashersHoldTogether) {
  const struct {
    const char* target;
    bool (*run)(const uint8_t*, size_t);
  } cases[] = {{"md_queries_fuzz", mdfuzz::RunQueries}, {"md_read_fuzz", mdfuzz::RunReads}};
  for (const auto& c : cases) {
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(MD_CRASHER_DIR) + "/" + c.target)) {
      const Bytes input = test::ReadFile(entry.path().string());
      EXPECT_TRUE(c.run(input.data(), input.size())) << entry.path();
      ++inputs;
    }
    EXPECT_GT(inputs, 0) << c.target;
  }
}

}  // namespace
