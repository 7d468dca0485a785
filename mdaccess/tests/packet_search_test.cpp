// The searches of program streams over the fixtures, against ffprobe's
// reading of the same files: the packet walk's stamps, the last stamp, the
// time search on constant and variable rates and across the clock's wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "fixtures.h"
#include "mdaccess/src/packet_search.h"
#include "mdaccess/src/stream_syntax.h"
#include "tests/support/ps_writer.h"
#include "win32/handles.h"

namespace {

namespace test = orv::test;
using mdtest::Fixture;

constexpr uint64_t kWrap = uint64_t{1} << 33;

// A reader on a file with the slot's read block.
class Search {
 public:
  explicit Search(const test::fs::path& path) : reader_(std::make_unique<md::SegmentReader>()), block_(md::kReadBlockBytes) {
    *reader_ = md::SegmentReader{};
    md::ResetReaderIfChanged(reader_.get(), path.c_str(), mdtest::OpenForReading(path));
  }
  ~Search() { md::CloseReader(reader_.get()); }
  md::SegmentReader& r() { return *reader_; }
  uint8_t* block() { return block_.data(); }

  struct Packet {
    uint64_t stamp, position;
  };
  // Every stamped packet of the stream, walking forward.
  std::vector<Packet> All(uint32_t stream) {
    std::vector<Packet> out;
    uint64_t from = 0, stamp, position;
    while (md::NextStampedPacket(reader_.get(), block(), md::kReadBlockBytes, from, stream, &stamp, &position, false,
                                 md::kNoLimit, &packKind) == md::kSearchFound) {
      out.push_back({stamp, position});
      from = position + 1;
    }
    return out;
  }
  uint32_t packKind = md::kPackUnknown;

 private:
  std::unique_ptr<md::SegmentReader> reader_;
  std::vector<uint8_t> block_;
};

// ffprobe's packets of the first video stream: a picture's decoding stamp
// and the position of the packet its data starts in (stamps of pictures
// whose packet carries none are ffprobe's own reckoning).
std::vector<std::pair<int64_t, int64_t>> FfprobePackets(const test::fs::path& file) {
  const auto r =
      test::Ffprobe({"-select_streams", "v:0", "-show_entries", "packet=dts,pos", "-of", "csv=p=0", file.string()});
  std::vector<std::pair<int64_t, int64_t>> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos || line.find("N/A") != std::string::npos) continue;
    out.push_back({std::stoll(line.substr(0, comma)), std::stoll(line.substr(comma + 1))});
  }
  return out;
}

// True when the packet at a position carries a time stamp: MPEG-2, the
// flags byte; MPEG-1, the byte after stuffing and buffer-size field.
bool PacketHasStamp(const std::vector<uint8_t>& file, size_t at, bool mpeg2) {
  if (mpeg2) return file[at + 7] & 0x80;
  size_t i = at + 6;
  while (file[i] == 0xFF) ++i;
  if ((file[i] & 0xC0) == 0x40) i += 2;
  return (file[i] & 0xE0) == 0x20;
}

TEST(PacketSearch, PackKindOfEachFlavour) {
  const std::pair<const char*, uint32_t> cases[] = {{"vcd.mpg", md::kPackMpeg1}, {"vcd.dat", md::kPackMpeg1},
                                                    {"mpeg.mpg", md::kPackMpeg1}, {"dvd.mpg", md::kPackMpeg2},
                                                    {"svcd.mpg", md::kPackMpeg2}};
  for (const auto& [file, kind] : cases) {
    Search s(Fixture(file));
    uint32_t found = md::kPackUnknown;
    EXPECT_EQ(md::NextPackKind(&s.r(), s.block(), md::kReadBlockBytes, 0, &found), md::kSearchFound) << file;
    EXPECT_EQ(found, kind) << file;
  }
  Search es(Fixture("es.m2v"));
  uint32_t none = md::kPackUnknown;
  EXPECT_EQ(md::NextPackKind(&es.r(), es.block(), md::kReadBlockBytes, 0, &none), md::kReadEndOfData);
  uint64_t stamp, position;
  EXPECT_EQ(md::NextStampedPacket(&es.r(), es.block(), md::kReadBlockBytes, 0, md::kVideoStreamCode, &stamp, &position,
                                  false, md::kNoLimit, &none),
            md::kSearchFailed);
}

// A pack whose first byte after the start code has its top bit set is of
// neither kind: the kind is taken from the next sound pack, and the walk
// passes over the broken one, reading the packets after it as before.
TEST(PacketSearch, APackWithItsTopBitSetIsPassedOver) {
  test::TempDir dir;
  mdtest::Mpeg1Fields stamped;
  stamped.pts = true;
  mdtest::Bytes file;
  for (int broken : {0x80, 0xA1, 0xC0, 0xFF}) {
    mdtest::Bytes pack = mdtest::Mpeg1Pack(0);
    pack[4] = uint8_t(broken);
    mdtest::Append(&file, pack);
  }
  for (uint64_t pts : {9000, 12000}) {
    stamped.ptsValue = pts;
    mdtest::Append(&file, mdtest::Mpeg1Pack(pts));
    mdtest::Append(&file, mdtest::Mpeg1Packet(0xE0, stamped));
    mdtest::Bytes broken = mdtest::Mpeg1Pack(pts);
    broken[4] |= 0x80;
    mdtest::Append(&file, broken);
  }
  mdtest::Append(&file, mdtest::Mpeg1Packet(0xE0, stamped));
  mdtest::Append(&file, mdtest::kEndCode);
  test::WriteFile(dir / "broken.mpg", file);
  Search s(dir / "broken.mpg");
  uint32_t kind = md::kPackUnknown;
  ASSERT_EQ(md::NextPackKind(&s.r(), s.block(), md::kReadBlockBytes, 0, &kind), md::kSearchFound);
  EXPECT_EQ(kind, md::kPackMpeg1);
  const auto packets = s.All(md::kVideoStreamCode);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].stamp, 9000u);
  EXPECT_EQ(packets[1].stamp, 12000u);
  EXPECT_EQ(packets[2].stamp, 12000u);
  EXPECT_EQ(s.packKind, md::kPackMpeg1);
}

// The walk meets every stamped video packet that ffprobe reads, with its
// decoding stamp; in the Video CD track its packets are found behind the
// 28-byte sector gaps.
TEST(PacketSearch, TheWalksStampsAreFfprobes) {
  for (const char* file : {"vcd.mpg", "mpeg.mpg", "dvd.mpg", "vob.vob", "svcd.mpg"}) {
    Search s(Fixture(file));
    const auto ours = s.All(md::kVideoStreamCode);
    const auto bytes = test::ReadFile(Fixture(file));
    const bool mpeg2 = s.packKind == md::kPackMpeg2;
    size_t matched = 0;
    for (const auto& [dts, pos] : FfprobePackets(Fixture(file))) {
      const auto at = std::find_if(ours.begin(), ours.end(), [&](const auto& p) { return int64_t(p.position) == pos; });
      if (at == ours.end()) {
        EXPECT_FALSE(PacketHasStamp(bytes, size_t(pos), mpeg2)) << file << " misses the packet at " << pos;
        continue;
      }
      ++matched;
      if (int64_t(at->stamp) == dts) continue;
      ADD_FAILURE() << file << " at " << pos << ": stamp " << at->stamp << ", ffprobe " << dts;
    }
    EXPECT_EQ(matched, ours.size()) << file;
    EXPECT_GT(matched, 80u) << file;
  }
  Search track(Fixture("vcd.mpg")), cdxa(Fixture("vcd.dat"));
  const auto plain = track.All(md::kVideoStreamCode), wrapped = cdxa.All(md::kVideoStreamCode);
  ASSERT_EQ(plain.size(), wrapped.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i].stamp, wrapped[i].stamp);
    // RIFF header, then 2352-byte sectors of 24 bytes before the 2324 of data.
    EXPECT_EQ(wrapped[i].position, 44 + plain[i].position / 2324 * 2352 + 24 + plain[i].position % 2324);
  }
  const auto audio = track.All(md::kAudioStreamCode);
  EXPECT_GT(audio.size(), 10u);
}

// The last stamp before a position, in windows of one block backwards: the
// walk's last one from the end; none above a lower bound past it; and in a
// file smaller than one block too.
TEST(PacketSearch, LastStampBeforeTheEnd) {
  test::TempDir dir;
  const auto dvd = test::ReadFile(Fixture("dvd.mpg"));
  test::WriteFile(dir / "small.mpg", std::vector<uint8_t>(dvd.begin(), dvd.begin() + 40000));
  for (const test::fs::path& file : {Fixture("dvd.mpg"), Fixture("vcd.dat"), dir / "small.mpg"}) {
    Search s(file);
    const auto all = s.All(md::kVideoStreamCode);
    ASSERT_GE(all.size(), 2u) << file;
    const uint64_t total = md::TotalSize(&s.r());
    uint64_t stamp = 0, position = 0;
    ASSERT_EQ(md::LastStampBefore(&s.r(), s.block(), md::kReadBlockBytes, total, md::kVideoStreamCode, &stamp,
                                  &position, 0, &s.packKind),
              md::kSearchFound)
        << file;
    EXPECT_EQ(stamp, all.back().stamp) << file;
    EXPECT_EQ(position, all.back().position) << file;
    // Before the last packet: the one before it.
    ASSERT_EQ(md::LastStampBefore(&s.r(), s.block(), md::kReadBlockBytes, all.back().position - 1,
                                  md::kVideoStreamCode, &stamp, &position, 0, &s.packKind),
              md::kSearchFound);
    EXPECT_EQ(position, all[all.size() - 2].position) << file;
    EXPECT_EQ(md::LastStampBefore(&s.r(), s.block(), md::kReadBlockBytes, total, md::kVideoStreamCode, &stamp,
                                  &position, all.back().position + 1, &s.packKind),
              md::kSearchNone)
        << file;
  }
}

struct TargetCase {
  const char* file;
  double fraction;  // of the stream's span
};

// Targets across constant- and variable-rate files land in their window
// (two frames wide) on a packet whose stamp is that of the walk, and no
// probe leaves the stream's first and last stamped packets.
TEST(TimeSearch, LandsInTheWindowOnConstantAndVariableRates) {
  const TargetCase cases[] = {{"dvd.mpg", 0}, {"dvd.mpg", 0.13}, {"dvd.mpg", 0.5},  {"dvd.mpg", 0.95},
                              {"vob.vob", 0}, {"vob.vob", 0.27}, {"vob.vob", 0.61}, {"vob.vob", 0.9},
                              {"mpeg.mpg", 0.4}, {"mpeg.mpg", 0.85}, {"vcd.mpg", 0.33}, {"vcd.dat", 0.71},
                              {"svcd.mpg", 0.5}};
  for (const TargetCase& c : cases) {
    Search s(Fixture(c.file));
    const auto all = s.All(md::kVideoStreamCode);
    const uint64_t first = all.front().stamp;
    uint64_t lastStamp = 0;
    for (const auto& p : all) lastStamp = std::max(lastStamp, p.stamp);
    const uint64_t low = uint64_t((lastStamp - first) * c.fraction), high = low + 7200;
    uint64_t relative = 0, position = 0;
    md::TimeSearchTrace trace;
    ASSERT_EQ(md::TimeSearch(&s.r(), s.block(), md::kReadBlockBytes, md::kVideoStreamCode, low, high, &relative,
                             &position, &s.packKind, &trace),
              md::kSearchFound)
        << c.file << " " << c.fraction;
    EXPECT_GE(relative, low) << c.file;
    EXPECT_LE(relative, high) << c.file;
    const auto at = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.position == position; });
    ASSERT_NE(at, all.end()) << c.file;
    EXPECT_EQ(at->stamp, first + relative) << c.file;
    EXPECT_EQ(s.r().startStamp, first) << c.file;
    EXPECT_EQ(s.r().totalSize, md::TotalSize(&s.r())) << c.file;
    for (uint64_t probe : trace.probes) {
      EXPECT_GE(probe, s.r().startPosition) << c.file;
      EXPECT_LE(probe, s.r().endPosition) << c.file;
    }
  }
}

// A target beyond the stream's end never lands; every probe stays in the
// file.
TEST(TimeSearch, ATargetPastTheEndFailsInsideTheFile) {
  Search s(Fixture("vob.vob"));
  uint64_t relative = 0, position = 0;
  md::TimeSearchTrace trace;
  EXPECT_EQ(md::TimeSearch(&s.r(), s.block(), md::kReadBlockBytes, md::kVideoStreamCode, 900000, 907200, &relative,
                           &position, &s.packKind, &trace),
            md::kSearchFailed);
  EXPECT_FALSE(trace.probes.empty());
  for (uint64_t probe : trace.probes) EXPECT_LE(probe, s.r().endPosition);
  EXPECT_LT(s.r().endPosition, s.r().totalSize);
}

// Across the clock's wrap: the end stamp carries bit 33, a target after the
// wrap lands in the second half of the file, the first GOP is found at the
// start, and every stamp read after it matches ffprobe's unwrapped one.
TEST(TimeSearch, AcrossTheClocksWrap) {
  Search s(Fixture("wrapped.vob"));
  uint64_t relative = 0, position = 0;
  ASSERT_EQ(md::TimeSearch(&s.r(), s.block(), md::kReadBlockBytes, md::kVideoStreamCode, 270000, 277200, &relative,
                           &position, &s.packKind),
            md::kSearchFound);
  EXPECT_NE(s.r().endStamp & kWrap, 0u);
  EXPECT_EQ(s.r().startStamp & kWrap, 0u);
  EXPECT_GE(relative, 270000u);
  EXPECT_LE(relative, 277200u);
  EXPECT_GT(position, s.r().totalSize / 2);
  ASSERT_EQ(md::TimeSearch(&s.r(), s.block(), md::kReadBlockBytes, md::kVideoStreamCode, 0, 3600, &relative,
                           &position, &s.packKind),
            md::kSearchFound);
  EXPECT_EQ(position, s.r().startPosition);
  EXPECT_EQ(relative, 0u);

  // ffprobe counts the stamps before the wrap as negative.
  const auto theirs = FfprobePackets(Fixture("wrapped.vob"));
  size_t matched = 0;
  for (const auto& p : s.All(md::kVideoStreamCode)) {
    const auto at = std::find_if(theirs.begin(), theirs.end(), [&](const auto& t) { return t.second == int64_t(p.position); });
    ASSERT_NE(at, theirs.end()) << p.position;
    EXPECT_EQ(int64_t(p.stamp), at->first + int64_t(kWrap)) << p.position;
    ++matched;
  }
  EXPECT_GT(matched, 80u);
}

// The file's last packet, followed by nothing but the end code, is found
// also when it has to be read again from its start: that read gives
// exactly the bytes the packet's check needs.
TEST(PacketSearch, TheLastPacketOfAFileIsFound) {
  test::TempDir dir;
  mdtest::Bytes file;
  for (int i = 0; i < 40; ++i) {
    mdtest::Append(&file, mdtest::Mpeg2Pack(uint64_t(i) * 3600));
    mdtest::Append(&file, mdtest::Mpeg2Packet(0xE0, true, 90000 + uint64_t(i) * 3600, false, 0, 2000));
  }
  mdtest::Append(&file, mdtest::kEndCode);
  test::WriteFile(dir / "ends.mpg", file);
  Search s(dir / "ends.mpg");
  const auto all = s.All(md::kVideoStreamCode);
  ASSERT_EQ(all.size(), 40u);
  // The block read from here ends inside the last packet.
  const uint64_t from = all.back().position + 500 - md::kReadBlockBytes;
  uint64_t stamp = 0, position = 0;
  ASSERT_EQ(md::NextStampedPacket(&s.r(), s.block(), md::kReadBlockBytes, from, md::kVideoStreamCode, &stamp,
                                  &position, true, md::kNoLimit, &s.packKind),
            md::kSearchFound);
  EXPECT_EQ(position, all.back().position);
  EXPECT_EQ(stamp, 90000u + 39 * 3600);
}

// A stream whose first and last stamps are equal has no rate to search with.
TEST(TimeSearch, EqualFirstAndLastStampsFail) {
  test::TempDir dir;
  mdtest::Bytes file;
  for (int i = 0; i < 3; ++i) {
    mdtest::Append(&file, mdtest::Mpeg2Pack(uint64_t(i) * 1000));
    mdtest::Append(&file, mdtest::Mpeg2Packet(0xE0, true, 90000, false, 0, 500));
  }
  mdtest::Append(&file, mdtest::kEndCode);
  test::WriteFile(dir / "still.mpg", file);
  Search s(dir / "still.mpg");
  ASSERT_EQ(s.All(md::kVideoStreamCode).size(), 3u);
  uint64_t relative = 0, position = 0;
  EXPECT_EQ(md::TimeSearch(&s.r(), s.block(), md::kReadBlockBytes, md::kVideoStreamCode, 0, 3600, &relative, &position,
                           &s.packKind),
            md::kSearchFailed);
}

// A search that finds no stamps of the stream is not made again over the
// same set: the next one answers without reading. Once the set grows (a
// part is added while it is written), the stream is searched anew and
// found there.
TEST(TimeSearch, AStreamWithoutStampsIsSearchedAgainOnlyWhenTheSetGrows) {
  test::TempDir dir;
  mdtest::Bytes unstamped, stamped;
  for (int i = 0; i < 20; ++i) {
    mdtest::Append(&unstamped, mdtest::Mpeg2Pack(uint64_t(i) * 3600));
    mdtest::Append(&unstamped, mdtest::Mpeg2Packet(0xE0, false, 0, false, 0, 1500));
  }
  for (int i = 0; i < 20; ++i) {
    mdtest::Append(&stamped, mdtest::Mpeg2Pack(uint64_t(20 + i) * 3600));
    mdtest::Append(&stamped, mdtest::Mpeg2Packet(0xE0, true, 90000 + uint64_t(i) * 3600, false, 0, 1500));
  }
  test::WriteFile(dir / "growing.mpg", unstamped);
  Search s(dir / "growing.mpg");
  s.packKind = md::kPackMpeg2;  // as a slot's probe finds it
  constexpr uint64_t kUntouched = 12345;
  uint64_t relative = 0, position = 0;
  const auto search = [&](uint32_t stream) {
    s.r().position = kUntouched;
    return md::TimeSearch(&s.r(), s.block(), md::kReadBlockBytes, stream, 0, 7200, &relative, &position, &s.packKind);
  };
  EXPECT_EQ(search(md::kAudioStreamCode), md::kSearchNone);
  EXPECT_NE(s.r().position, kUntouched);
  // Another stream is a search of its own.
  EXPECT_EQ(search(md::kVideoStreamCode), md::kSearchNone);
  EXPECT_NE(s.r().position, kUntouched);
  for (int again = 0; again < 3; ++again) {
    EXPECT_EQ(search(md::kVideoStreamCode), md::kSearchNone);
    EXPECT_EQ(s.r().position, kUntouched) << "search " << again;
  }

  test::WriteFile(dir / "growing.001.mpg", stamped);
  EXPECT_EQ(search(md::kVideoStreamCode), md::kSearchFound);
  EXPECT_NE(s.r().position, kUntouched);
  EXPECT_LE(relative, 7200u);
  EXPECT_GE(position, unstamped.size());
}

}  // namespace
