// The 25 "BIN" tables: list and sizes, spot values, prefix-freeness of every
// code table, the reciprocal tables against their formula, the checksum of
// the transcribed data, and the loading rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bitstream/vlc_codes.h"
#include "bitstream/macroblock.h"
#include "bitstream/vlc_tables.h"
#include "bit_reader.h"
#include "transform/scan.h"
#include "win32/modules.h"

using namespace venc;

namespace {

// The null module makes the lookup fall back to VencResourceModule(). EXPECT_NE is used because
// the ASSERT macros need a function that returns void.
const uint8_t* Resource(const char* name, size_t* size) {
  const uint8_t* d = FindBinResourceData(nullptr, name, size);
  EXPECT_NE(d, nullptr) << name;
  return d;
}

// Index i counts 16-bit words, not bytes. Putting the low byte first by hand keeps the result
// independent of the host's byte order and of the alignment of d.
uint16_t Word(const uint8_t* d, size_t i) { return static_cast<uint16_t>(d[2 * i] | (d[2 * i + 1] << 8)); }

// Entry i of a BinVlcTable as a bit string ("" for no code).
std::string Code(const char* table, int index) {
  size_t size = 0;
  const uint8_t* d = Resource(table, &size);
  // Word 0 holds the entry count n, words 1..n the lengths and the next n words the codes. For
  // CBPEHUFF, n is 70, so entry 60 has its length in word 61 and its code in word 131.
  uint16_t n = Word(d, 0);
  uint16_t length = Word(d, 1 + index);
  if (length == 0xFFFF) return "";
  return venc::testing::BinaryOf(Word(d, 1 + n + index), length);
}

std::vector<std::string> AllCodes(const char* table) {
  size_t size = 0;
  const uint8_t* d = Resource(table, &size);
  std::vector<std::string> codes;
  for (int i = 0; i < Word(d, 0); ++i) {
    std::string c = Code(table, i);
    // Entries without a code must stay out of the list: an empty string is a prefix of any other
    // and would add a whole 1 to the Kraft sum.
    if (!c.empty()) codes.push_back(c);
  }
  return codes;
}

// True when no code is a prefix of another and the Kraft sum is at most 1.
::testing::AssertionResult PrefixFree(const std::vector<std::string>& codes) {
  double kraft = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    // A code of L bits takes 2^-L of the code space, so "0", "10" and "11" add up to 0.5 + 0.25 +
    // 0.25 = 1. Such sums are exact in a double at these lengths, which is why the limit below
    // needs no tolerance.
    kraft += std::ldexp(1.0, -static_cast<int>(codes[i].size()));
    // Both orders of a pair are visited, since only the shorter code can be a prefix of the
    // longer. Two equal codes at different positions also fail here.
    for (size_t j = 0; j < codes.size(); ++j)
      if (i != j && codes[j].compare(0, codes[i].size(), codes[i]) == 0)
        return ::testing::AssertionFailure() << codes[i] << " is a prefix of " << codes[j];
  }
  if (kraft > 1.0) return ::testing::AssertionFailure() << "Kraft sum " << kraft;
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(BinTables, TablesAreResourcesOfTheirModule) {
  HMODULE module = VencResourceModule();
  ASSERT_NE(module, nullptr);
  HRSRC info = FindResourceA(module, "TBL1EHUFF", "BIN");
  ASSERT_NE(info, nullptr);
  // 8192 entries give 2 + 4 x 8192 = 32770 bytes: the count word, then a length and a code of two
  // bytes each.
  EXPECT_EQ(SizeofResource(module, info), 32770u);
  // The type is part of the lookup, so the same name under another type must not be found.
  EXPECT_EQ(FindResourceA(module, "TBL1EHUFF", "TEXT"), nullptr);
}

TEST(BinTables, AllTwentyFiveWithTheirSizes) {
  struct Entry {
    const char* name;
    size_t size;
  };
  // A code table of n slots takes 2 + 4n bytes, unused slots included: MDL2EHUFF has 2 codes in 4
  // slots, hence 18. A reciprocal table takes 32 x 64 x 2 = 4096.
  const Entry entries[] = {
      {"CBPEHUFF", 282},   {"DCLUMEHU", 82},     {"DCCHROME", 82},   {"INTRAEHU", 82},    {"PREDICTE", 82},
      {"INTERPOL", 82},    {"MBAEHUFF", 162},    {"MVDEHUFF", 162},  {"TBL1EHUFF", 32770}, {"TBL2EHUFF", 32770},
      {"MDL2EHUFF", 18},   {"MDL3EHUFF", 22},    {"MDL4EHUFF", 26},  {"MDL5EHUFF", 30},   {"MDL6EHUFF", 34},
      {"MDL7EHUFF", 38},   {"MDL8EHUFF", 42},    {"FINTQTBL", 4096}, {"FINTQTBLALT", 4096}, {"FNONQTBL", 4096},
      {"FNONQTBLALT", 4096}, {"INTQTBL", 4096},  {"INTQTBLALT", 4096}, {"NONQTBL", 4096}, {"NONQTBLALT", 4096}};
  size_t count = 0;
  BuiltinBinResources(&count);
  // Together with the 25 distinct names looked up below, this count rules out an additional table
  // that the list does not mention.
  EXPECT_EQ(count, 25u);
  for (const Entry& e : entries) {
    size_t size = 0;
    ASSERT_NE(FindBinResourceData(nullptr, e.name, &size), nullptr) << e.name;
    EXPECT_EQ(size, e.size) << e.name;
  }
}

TEST(BinTables, SpotValues) {
  struct Spot {
    const char* table;
    int index;
    std::string code;
  };
  // Indices follow the layout tablegen writes. In MVDEHUFF, 0..16 stand for themselves and a
  // negative m sits at m + 33, so 17 is -16 and 32 is -1. In the TBL tables the index is run x 256
  // + level, with the escape at 7167. Index 0 is end of block in TBL1EHUFF and empty in TBL2EHUFF,
  // whose index 1 holds the one-bit form of run 0 level 1. An empty string expects a slot without
  // a code.
  const Spot spots[] = {
      {"MVDEHUFF", 0, "1"},           {"MVDEHUFF", 32, "011"},        {"MVDEHUFF", 17, "00000011001"},
      {"MVDEHUFF", 16, "00000011000"}, {"MVDEHUFF", 33, ""},          {"MBAEHUFF", 0, ""},
      {"MBAEHUFF", 1, "1"},           {"MBAEHUFF", 33, "00000011000"}, {"MBAEHUFF", 34, "00000001111"},
      {"MBAEHUFF", 35, "00000001000"}, {"MBAEHUFF", 36, std::string(23, '0')}, {"MBAEHUFF", 37, ""},
      {"TBL1EHUFF", 0, "10"},         {"TBL1EHUFF", 1, "11"},         {"TBL1EHUFF", 7167, "000001"},
      {"TBL1EHUFF", 2 * 256 + 1, "0101"}, {"TBL1EHUFF", 31 * 256 + 1, "0000000000011011"},
      {"TBL2EHUFF", 0, ""},           {"TBL2EHUFF", 1, "1"},          {"TBL2EHUFF", 7167, "000001"},
      {"CBPEHUFF", 0, ""},            {"CBPEHUFF", 60, "111"},        {"CBPEHUFF", 63, "001100"},
      {"CBPEHUFF", 64, ""},           {"DCLUMEHU", 0, "100"},         {"DCLUMEHU", 8, "1111110"},
      {"DCLUMEHU", 9, ""},            {"DCCHROME", 0, "00"},          {"DCCHROME", 8, "11111110"},
      {"INTRAEHU", 1, "01"},          {"INTRAEHU", 2, ""},            {"PREDICTE", 6, "000001"},
      {"PREDICTE", 7, ""},            {"INTERPOL", 2, "010"},         {"INTERPOL", 10, "000001"},
      {"MDL5EHUFF", 4, "111"},        {"MDL5EHUFF", 5, ""},           {"MDL8EHUFF", 7, "111"},
  };
  for (const Spot& s : spots) EXPECT_EQ(Code(s.table, s.index), s.code) << s.table << " " << s.index;

  size_t size = 0;
  const uint8_t* fint = Resource("FINTQTBL", &size);
  // The first intra weight is 8 and the non-linear scale is 1 at code 1 and 112 at code 31. That
  // gives 65536 / 8 = 8192 here and, on the next line, (65536 + 448) / 896 = 73 after truncation.
  EXPECT_EQ(Word(fint, 64 * 1 + 0), 8192);
  EXPECT_EQ(Word(fint, 64 * 31 + 0), 73);
  // Scale code 0 has no reciprocals, and the generator leaves its row zero.
  for (int k = 0; k < 64; ++k) EXPECT_EQ(Word(fint, k), 0);
}

TEST(BinTables, EveryCodeTableIsPrefixFree) {
  for (const char* name : kVlcResourceNames) {
    std::string t = name;
    std::vector<std::string> codes = AllCodes(name);
    if (t == "TBL1EHUFF" || t == "TBL2EHUFF") {
      // Coefficient codes are followed by their sign bit; end_of_block and
      // the escape are not.
      size_t size = 0;
      const uint8_t* d = Resource(name, &size);
      // The list is rebuilt by index because the index tells which codes carry a sign. The two
      // signed forms of a code together take the same share of the Kraft sum as the code alone.
      codes.clear();
      for (int i = 0; i < Word(d, 0); ++i) {
        std::string c = Code(name, i);
        if (c.empty()) continue;
        if (i == 0 || i == 7167) codes.push_back(c);
        else {
          codes.push_back(c + "0");
          codes.push_back(c + "1");
        }
      }
    }
    EXPECT_TRUE(PrefixFree(codes)) << name;
  }
  // The built-in coefficient tables with their signs, and the DC sizes 0..11.
  for (int table = 0; table < 2; ++table) {
    std::vector<std::string> codes;
    // These lists leave out end of block and escape, so both are appended below without a sign.
    // The one escape code serves both tables.
    const VlcCode* list = table ? kTableOneCodes : kTableZeroCodes;
    size_t n = table ? kTableOneCount : kTableZeroCount;
    for (size_t i = 0; i < n; ++i) {
      std::string c = venc::testing::BinaryOf(list[i].code, list[i].length);
      codes.push_back(c + "0");
      codes.push_back(c + "1");
    }
    const VlcCode& eob = table ? kTableOneEob : kTableZeroEob;
    codes.push_back(venc::testing::BinaryOf(eob.code, eob.length));
    codes.push_back(venc::testing::BinaryOf(kEscapeCode.code, kEscapeCode.length));
    EXPECT_TRUE(PrefixFree(codes)) << "coefficient table " << table;
    EXPECT_EQ(n, 111u);
  }
  for (const VlcCode* dc : {kDcSizeLuma, kDcSizeChroma}) {
    std::vector<std::string> codes;
    // The generator writes these arrays in order of size, so s is both index and size. The DC
    // resources stop at size 8, which leaves 9..11 to be checked here.
    for (int s = 0; s < 12; ++s) codes.push_back(venc::testing::BinaryOf(dc[s].code, dc[s].length));
    EXPECT_TRUE(PrefixFree(codes));
  }
}

TEST(BinTables, TableOneDiffersFromTableZeroWhereTheStandardSaysSo) {
  struct Pair {
    int run, level;
    const char* zero;  // without sign
    const char* one;
  };
  // The last pair has the same code in both tables. The first expects the two-bit "11" from table
  // zero, not the one-bit form used for the first coefficient of a block.
  const Pair pairs[] = {{0, 1, "11", "10"},          {0, 2, "0100", "110"},   {0, 3, "00101", "0111"},
                        {0, 4, "0000110", "11100"},  {0, 5, "00100110", "11101"}, {1, 1, "011", "010"},
                        {2, 1, "0101", "00101"},     {9, 1, "0000101", "1111000"}, {0, 15, "0000000010111", "11111111"},
                        {1, 5, "000000011011", "00100000"}, {16, 1, "0000001000", "0000001101"},
                        {31, 1, "0000000000011011", "0000000000011011"}};
  for (const Pair& p : pairs) {
    // The last argument selects the sign: the returned code already ends in 0 for false and in 1
    // for true, and its length counts that bit.
    const CoefficientCode* z = CoefficientCodeEntry(0, p.run, p.level, false);
    const CoefficientCode* o = CoefficientCodeEntry(1, p.run, p.level, true);
    ASSERT_NE(z, nullptr);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(venc::testing::BinaryOf(z->code, z->length), std::string(p.zero) + "0");
    EXPECT_EQ(venc::testing::BinaryOf(o->code, o->length), std::string(p.one) + "1");
  }
}

TEST(BinTables, ReciprocalTablesFollowTheirFormula) {
  struct Q {
    const char* name;
    bool nonLinear, intra, alt;
  };
  const Q tables[] = {{"FINTQTBL", true, true, false},  {"FINTQTBLALT", true, true, true},
                      {"FNONQTBL", true, false, false}, {"FNONQTBLALT", true, false, true},
                      {"INTQTBL", false, true, false},  {"INTQTBLALT", false, true, true},
                      {"NONQTBL", false, false, false}, {"NONQTBLALT", false, false, true}};
  for (const Q& q : tables) {
    size_t size = 0;
    const uint8_t* d = Resource(q.name, &size);
    const uint16_t* w = q.intra ? kDefaultIntraMatrix : kBuiltinNonIntraMatrix;
    const uint8_t* scan = ScanOrder(q.alt);
    // Row 0 is left out because its scale is zero and the formula would divide by it.
    for (int c = 1; c < 32; ++c)
      for (int k = 0; k < 64; ++k) {
        // The matrix is in raster order and the table in scan order, so scan[k] turns position k
        // into a raster index. The linear scale is twice the code.
        int d2 = (q.nonLinear ? kNonLinearQuantiserScale[c] : 2 * c) * w[scan[k]];
        // Adding half the divisor rounds to nearest: code 1 on the linear scale with weight 19
        // gives d2 = 38 and (65536 + 19) / 38 = 1725, where plain division would give 1724.
        ASSERT_EQ(Word(d, 64 * c + k), (65536 + d2 / 2) / d2) << q.name << " " << c << " " << k;
      }
  }
  // BuildQuantTable reproduces the non-linear tables of the built-in matrices.
  uint16_t built[32][64] = {};
  uint16_t fromResource[32][64] = {};
  ASSERT_EQ(BuildQuantTable(built, kDefaultIntraMatrix, 0), 0);
  ASSERT_EQ(LoadBinResource(fromResource, "FINTQTBL", nullptr), 0);
  // The comparison starts at row 1 and covers 31 rows of 128 bytes, as BuildQuantTable does not
  // write row 0.
  EXPECT_EQ(0, std::memcmp(built[1], fromResource[1], 31 * 128));
  ASSERT_EQ(BuildQuantTable(built, kBuiltinNonIntraMatrix, 1), 0);
  ASSERT_EQ(LoadBinResource(fromResource, "FNONQTBLALT", nullptr), 0);
  EXPECT_EQ(0, std::memcmp(built[1], fromResource[1], 31 * 128));
}

TEST(BinTables, BuildQuantTableClampsAndSurvivesZeroEntries) {
  uint16_t m[64];
  for (auto& v : m) v = 16;
  m[0] = 0;  // no reciprocal
  m[1] = 1;  // d = 1: 65536 does not fit
  uint16_t t[32][64] = {};
  // One clamped value is enough for -1, yet the whole table is still filled. Scan positions 0 and
  // 1 map to raster 0 and 1, the two altered weights; position 2 meets a weight of 16 and gives
  // 65536 / 16 = 4096.
  EXPECT_EQ(BuildQuantTable(t, m, 0), -1);
  EXPECT_EQ(t[1][0], 32767);
  EXPECT_EQ(t[1][1], 32767);
  EXPECT_EQ(t[1][2], 4096);
  EXPECT_EQ(t[0][5], 0);  // row 0 untouched
}

TEST(BinTables, TranscribedDataMatchesItsChecksum) {
  // The generator hashed the data file it read; the file in the tree must
  // still hash the same, and to the value fixed when it was checked.
  std::ifstream in(VENC_VLC_CODES_DATA, std::ios::binary);
  ASSERT_TRUE(in.good());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint32_t h = 2166136261u;
  // The unsigned type keeps bytes from 0x80 up from being sign-extended before the XOR. The steps
  // must match those of ReadData in tablegen.
  for (unsigned char ch : text) {
    h ^= ch;
    h *= 16777619u;
  }
  EXPECT_EQ(h, kVlcCodesDataChecksum);
  EXPECT_EQ(kVlcCodesDataChecksum, VENC_VLC_CODES_CHECKSUM);
}

TEST(BinTables, LoadVlcTablesMapsSeventeenTables) {
  VlcTables t;
  ASSERT_EQ(LoadVlcTables(t, nullptr), 0);
  EXPECT_TRUE(t.loaded);
  // Counts are slots, not codes: CBPEHUFF has 63 codes in 70 slots, and mdl[6], the table for 8
  // symbols, has 10.
  EXPECT_EQ(t.cbp.count, 70);
  EXPECT_EQ(t.mba.count, 40);
  EXPECT_EQ(t.tbl1.count, 8192);
  EXPECT_EQ(t.mdl[6].count, 10);
  EXPECT_EQ(t.mvd.lengths[32], 3);
  // The stored 0xFFFF reads as -1 through the signed length pointer, so a negative length marks a
  // missing code.
  EXPECT_LT(t.mba.lengths[0], 0);
  FreeVlcTables(t);
  EXPECT_FALSE(t.loaded);
  EXPECT_EQ(t.cbp.lengths, nullptr);
}

TEST(BinTables, MissingResourcesFailTheLoad) {
  // These are the first, tenth and last names in loading order, so the load fails before anything
  // is mapped, midway and after sixteen tables.
  for (const char* name : {"CBPEHUFF", "TBL2EHUFF", "MDL8EHUFF"}) {
    VlcTables t;
    // Loading successfully first shows that a later failure also clears what the caller already
    // held.
    ASSERT_EQ(LoadVlcTables(t, nullptr), 0);
    ASSERT_TRUE(OrvRemoveResource(VencResourceModule(), "BIN", name));
    EXPECT_EQ(LoadVlcTables(t, nullptr), 4) << name;
    EXPECT_FALSE(t.loaded);
    EXPECT_EQ(t.cbp.lengths, nullptr);
    // The resources are shared by the whole process, so the removed table must be back before the
    // next round and before other tests.
    RegisterVencResources();
  }
  uint8_t dest[4096];
  // The fill pattern reveals any byte that a failed load writes.
  std::memset(dest, 0x5A, sizeof dest);
  ASSERT_TRUE(OrvRemoveResource(VencResourceModule(), "BIN", "FNONQTBL"));
  EXPECT_EQ(LoadBinResource(dest, "FNONQTBL", nullptr), -1);
  for (uint8_t b : dest) ASSERT_EQ(b, 0x5A);
  RegisterVencResources();
  EXPECT_EQ(LoadBinResource(dest, "FNONQTBL", nullptr), 0);
  EXPECT_EQ(LoadBinResource(dest, "NOSUCHTABLE", nullptr), -1);
}
