// The header rewrite of Keepcut sessions on small hand-made blocks: the
// headers a test-side writer puts together, rewritten in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "encfront/encfront.h"
#include "session/keepcut.h"

namespace encfront {
namespace {

using Bytes = std::vector<BYTE>;

// Checks the in-place header rewrite on blocks small enough to know byte by byte. The helpers
// append a sequence header, user data, groups and pictures to a block, a test hands it to
// UpdateVideoHeader with a length and a capacity, and Find and TimeCodeAt read back what changed.
// The state object carries the picture count and whether a sequence was seen from one call to the
// next, so tests reuse it for later blocks or take a new one for a fresh stream.
void Append(Bytes& b, std::initializer_list<int> bytes) {
  for (int v : bytes) b.push_back(BYTE(v));
}
// A sequence header of 720 x 480 at aspect `aspect`, code 4 and the
// 18-bit rate value, with a sequence extension.
void Sequence(Bytes& b, int aspect, DWORD rateValue) {
  // The 18 bits of the rate are spread over 8, 8 and 2 bits: 15000 becomes 0x0E, 0xA6 and 0. The
  // header takes 12 bytes and the extension 10, so what follows starts at offset 22.
  Append(b, {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, aspect << 4 | 4, int(rateValue >> 10), int(rateValue >> 2 & 0xFF),
             int((rateValue & 3) << 6 | 0x20 | 0x10), 0x00});
  Append(b, {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
}
void UserData(Bytes& b, const std::string& text, size_t payload) {
  Append(b, {0, 0, 1, 0xB2});
  b.insert(b.end(), text.begin(), text.end());
  // The filler is not zero, so it can't form a start code.
  b.insert(b.end(), payload, 0x5A);
}
// A group header with time code 0, closed.
void Group(Bytes& b) { Append(b, {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x40}); }
// A picture header and one slice of filler.
void Picture(Bytes& b) {
  Append(b, {0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8});
  Append(b, {0, 0, 1, 0x01, 0x12, 0x34, 0x56});
}

// 25 characters; the offsets 24 and 25 in the tests below count from its start.
const std::string kSignature = "Orv Video Encoder Ver 2.0";

// Where a byte string is in a block, or npos.
size_t Find(const Bytes& b, const Bytes& what, size_t from = 0) {
  // The start is limited to the block's end, so a search from beyond it finds nothing instead of
  // running out of range.
  auto at = std::search(b.begin() + long(std::min(from, b.size())), b.end(), what.begin(), what.end());
  return at == b.end() ? std::string::npos : size_t(at - b.begin());
}
size_t Find(const Bytes& b, const std::string& what, size_t from = 0) {
  return Find(b, Bytes(what.begin(), what.end()), from);
}
// The 25-bit time code of the group header at `at`.
DWORD TimeCodeAt(const Bytes& b, size_t at) {
  // The code takes three whole bytes and the top bit of the fourth. The bytes 00 08 00 40 that
  // Group writes give 0x1000, the marker bit alone.
  return DWORD(b[at + 4]) << 17 | DWORD(b[at + 5]) << 9 | DWORD(b[at + 6]) << 1 | DWORD(b[at + 7]) >> 7;
}

KeepcutHeaderParams Params() {
  KeepcutHeaderParams k;
  k.aspect = 3;
  k.pictureRateCode = 4;
  k.bitRate = 8000001;  // 20001 units of 400, rounded up
  k.plannedFrames = 0x00012345;
  return k;
}

// The picture number and rate code go in; the other five are the fields expected in the time code.
struct TimeCodeCase {
  DWORD n, code;
  DWORD drop, hours, minutes, seconds, pictures;
};

TEST(Integer2TimeCode, DropFrameAndWholeRates) {
  // Drop-frame counting skips the numbers 0 and 1 in each minute not divisible by ten, so picture
  // 1800 reads 1:00 and 2. Ten minutes hold 18000 - 18 = 17982 pictures and an hour 107892. Cases
  // of a full day or more start again from zero, and 25 hours at 25 pictures a second read as hour
  // 1.
  const TimeCodeCase cases[] = {
      {0, 4, 1, 0, 0, 0, 0},          {1799, 4, 1, 0, 0, 59, 29},   {1800, 4, 1, 0, 1, 0, 2},
      {17982, 4, 1, 0, 10, 0, 0},     {17982 + 1800, 4, 1, 0, 11, 0, 2}, {107892, 4, 1, 1, 0, 0, 0},
      {107892 * 24 + 5, 4, 1, 0, 0, 0, 5}, {90, 3, 0, 0, 0, 3, 15},  {25 * 3600 + 24, 3, 0, 1, 0, 0, 24},
      {24 * 61, 1, 0, 0, 1, 1, 0},    {59, 8, 0, 0, 0, 0, 59},      {30 * 86400, 5, 0, 0, 0, 0, 0},
  };
  for (const TimeCodeCase& c : cases) {
    const DWORD tc = Integer2TimeCode(c.n, c.code);
    // A plain shift without a mask, so a stray bit above the drop flag would fail too.
    EXPECT_EQ(tc >> 24, c.drop) << c.n;
    EXPECT_EQ(tc >> 19 & 31, c.hours) << c.n;
    EXPECT_EQ(tc >> 13 & 63, c.minutes) << c.n;
    EXPECT_EQ(tc >> 12 & 1, 1u) << "marker " << c.n;
    EXPECT_EQ(tc >> 6 & 63, c.seconds) << c.n;
    EXPECT_EQ(tc & 63, c.pictures) << c.n;
  }
}

TEST(UpdateVideoHeader, FirstSequenceGetsTheIdentificationAndGroupsCountPictures) {
  Bytes b;
  Sequence(b, 2, 15000);
  Group(b);
  Picture(b);
  Picture(b);
  Group(b);
  Picture(b);
  const size_t original = b.size();
  // Room behind the data for the identification to be inserted; the length passed in bytes stays
  // that of the data.
  b.resize(original + 100, 0xEE);
  KeepcutHeaderState state;
  // Starts at the first minute, where the drop-frame code differs from a plain count.
  state.frameCount = 1800;
  DWORD bytes = DWORD(original);
  ASSERT_EQ(UpdateVideoHeader(state, Params(), 30, b.data(), &bytes, DWORD(b.size())), ENC_OK);
  ASSERT_EQ(bytes, original + kIdentificationBytes);
  b.resize(bytes);
  EXPECT_EQ(b[7] >> 4, 3) << "the session's aspect code";
  EXPECT_EQ(b[7] & 15, 4) << "the picture rate stays";
  const size_t ident = Find(b, kSignature);
  const size_t group = Find(b, Bytes{0, 0, 1, 0xB8});
  ASSERT_NE(ident, std::string::npos);
  EXPECT_EQ(ident, 22u + 4) << "after the sequence header and its extension";
  // The group moves from offset 22 to 61: 4 bytes of start code, 25 of signature and 10 of
  // payload.
  EXPECT_EQ(group, ident + kSignature.size() + 10) << "the group follows the 10 bytes";
  const Bytes payload(b.begin() + long(ident + 25), b.begin() + long(ident + 35));
  // The bit rate in units of 400, 20001 or 0x4E21, then the planned pictures, 0x12345, each with
  // 0xFF between its upper and lower two bytes.
  EXPECT_EQ(payload, (Bytes{0x00, 0x00, 0xFF, 0x4E, 0x21, 0x00, 0x01, 0xFF, 0x23, 0x45}));
  // 1800 pictures before the first group, 1802 before the second.
  EXPECT_EQ(TimeCodeAt(b, group), Integer2TimeCode(1800, 4));
  const size_t second = Find(b, Bytes{0, 0, 1, 0xB8}, group + 4);
  EXPECT_EQ(TimeCodeAt(b, second), Integer2TimeCode(1802, 4));
  EXPECT_EQ(b[second + 7] & 0x7F, 0x40) << "closed_gop kept";
  // The 1800 from before and the three pictures of the block.
  EXPECT_EQ(state.frameCount, 1803u);
  EXPECT_TRUE(state.firstSequenceSeen);
}

TEST(UpdateVideoHeader, UserDataOfTheFirstSequenceIsReplacedAndLaterOnesDisabled) {
  Bytes b;
  Sequence(b, 2, 15000);
  UserData(b, "other user data", 3);
  Group(b);
  Picture(b);
  KeepcutHeaderState state;
  // Taken before the resize, so it counts the data and not the room behind it. The identification
  // of 39 bytes is longer than the 22 it replaces.
  DWORD bytes = DWORD(b.size());
  b.resize(b.size() + 64);
  ASSERT_EQ(UpdateVideoHeader(state, Params(), 30, b.data(), &bytes, DWORD(b.size())), ENC_OK);
  b.resize(bytes);
  EXPECT_EQ(Find(b, std::string("other")), std::string::npos);
  EXPECT_NE(Find(b, kSignature), std::string::npos);

  // A later sequence with a 7-byte identification: unreadable; one with
  // 10 bytes stays.
  for (size_t payload : {7, 10}) {
    Bytes later;
    Sequence(later, 1, 15000);
    UserData(later, kSignature, payload);
    Group(later);
    Picture(later);
    DWORD n = DWORD(later.size());
    // The same state as above, so this is a later sequence. The capacity equals the length, so the
    // change has to be made in place.
    ASSERT_EQ(UpdateVideoHeader(state, Params(), 30, later.data(), &n, n), ENC_OK);
    EXPECT_EQ(n, later.size());
    // Searches for 24 characters, because disabling overwrites the signature from its last one on.
    const size_t at = Find(later, kSignature.substr(0, 24));
    ASSERT_NE(at, std::string::npos);
    if (payload == 10) {
      EXPECT_EQ(later[at + 24], '0');
    } else {
      // The last character and the 7 bytes of payload, eight bytes in all, become 0xFF.
      for (size_t i = at + 24; i < at + 25 + payload; ++i) EXPECT_EQ(later[i], 0xFF) << i - at;
    }
  }
}

TEST(UpdateVideoHeader, AnIdentificationThatDoesNotFitFailsWithTwenty) {
  Bytes b;
  Sequence(b, 2, 15000);
  Group(b);
  Picture(b);
  const Bytes before = b;
  KeepcutHeaderState state;
  DWORD bytes = DWORD(b.size());
  // One byte short of what the insertion needs.
  EXPECT_EQ(UpdateVideoHeader(state, Params(), 30, b.data(), &bytes, bytes + kIdentificationBytes - 1),
            ENC_OUTPUT_OVERFLOW);
  EXPECT_EQ(bytes, before.size());
  // The identification of 10 bytes already there needs no room.
  Bytes ready;
  Sequence(ready, 2, 15000);
  UserData(ready, kSignature, 10);
  Group(ready);
  Picture(ready);
  // A new state, so this block also counts as holding the first sequence.
  KeepcutHeaderState fresh;
  DWORD n = DWORD(ready.size());
  EXPECT_EQ(UpdateVideoHeader(fresh, Params(), 30, ready.data(), &n, n), ENC_OK);
  EXPECT_EQ(n, ready.size());
}

TEST(UpdateVideoHeader, HeadersCutByTheBlockEndAreNotWrittenPast) {
  // Each block ends inside a header; the bytes behind it must stay.
  const Bytes cuts[] = {
      {0, 0, 1, 0xB3, 0x2D, 0x01},                    // sequence header, 2 bytes of it
      {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0x3A},  // up to the rate
      {0, 0, 1, 0xB8, 0x00, 0x08},                    // group header, 2 of its 4 bytes
      {0, 0, 1, 0x00, 0x00, 0x0F, 0, 0, 1, 0xB8, 0x00},
  };
  for (const Bytes& cut : cuts) {
    Bytes b = cut;
    // Any write behind the cut would change one of these 0xEE bytes.
    b.resize(cut.size() + 64, 0xEE);
    KeepcutHeaderState state;
    // With the first sequence already seen no identification is due, for which these blocks have
    // no room.
    state.firstSequenceSeen = true;
    KeepcutHeaderParams k = Params();
    // Turns on the rate rewrite, so the cuts inside a sequence header test that write as well.
    k.raiseBitRate = true;
    k.maxBitRate = 15000000;
    DWORD bytes = DWORD(cut.size());
    EXPECT_EQ(UpdateVideoHeader(state, k, 30, b.data(), &bytes, bytes), ENC_OK);
    EXPECT_EQ(bytes, cut.size());
    for (size_t i = cut.size(); i < b.size(); ++i) ASSERT_EQ(b[i], 0xEE) << "byte " << i << " of a cut of " << cut.size();
  }
}

TEST(UpdateVideoHeader, StopsAtTheMaximumAndRaisesAVariableRate) {
  Bytes b;
  // 100 units are 40000 bit/s, well below the maximum, so the rate has to be raised.
  Sequence(b, 2, 100);
  UserData(b, kSignature, 10);
  Group(b);
  Picture(b);
  Picture(b);
  Group(b);
  Picture(b);
  KeepcutHeaderState state;
  KeepcutHeaderParams k = Params();
  k.raiseBitRate = true;
  k.maxBitRate = 9800000;  // 24500 units
  DWORD bytes = DWORD(b.size());
  // The limit of 2 pictures is reached before the second group; the ready identification lets the
  // block keep its length.
  ASSERT_EQ(UpdateVideoHeader(state, k, 2, b.data(), &bytes, bytes), ENC_OK);
  EXPECT_EQ(state.frameCount, 2u) << "two pictures at most";
  // Puts the 18-bit rate together again from the 8, 8 and 2 bits that Sequence wrote.
  const DWORD value = DWORD(b[8]) << 10 | DWORD(b[9]) << 2 | DWORD(b[10]) >> 6;
  EXPECT_EQ(value, 24500u);
  EXPECT_EQ(b[10] & 0x3F, 0x30) << "marker and buffer size bits kept";
  const size_t second = Find(b, Bytes{0, 0, 1, 0xB8}, Find(b, Bytes{0, 0, 1, 0xB8}) + 4);
  EXPECT_EQ(TimeCodeAt(b, second), 0x1000u) << "a group after the maximum keeps the writer's time code";
}

TEST(UpdateVideoHeader, ATrailingSequenceEndIsCut) {
  const Bytes withEnd{0, 0, 1, 0x00, 0x12, 0, 0, 1, 0xB7};
  EXPECT_EQ(WithoutTrailingSequenceEnd(withEnd.data(), DWORD(withEnd.size())), withEnd.size() - 4);
  // With 8 bytes the block ends in 0, 0, 1 without the 0xB7, so nothing is cut.
  EXPECT_EQ(WithoutTrailingSequenceEnd(withEnd.data(), 8), 8u);
  // Three bytes can't hold the code; the 0xB7 next in memory lies outside the given length and
  // must not count.
  EXPECT_EQ(WithoutTrailingSequenceEnd(withEnd.data() + 5, 3), 3u);
}

}  // namespace
}  // namespace encfront
