// The frame-level entry points, driven through LoadLibrary/GetProcAddress.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_util.h"

using namespace audiotest;

namespace {

// Returns (ordinal, name) pairs read from the .def file. Nothing counts until a line starts with
// EXPORTS; after that a line is kept only if its second word starts with '@', so "Name @12" gives
// {12, "Name"}. A file that cannot be opened gives an empty list, which the caller's size check
// catches.
std::vector<std::pair<int, std::string>> DefExports() {
  std::ifstream in(AUDIOENC_DEF_FILE);
  std::vector<std::pair<int, std::string>> names;
  std::string line;
  bool exports = false;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string name, ord;
    // A blank line yields no first word and is skipped here, before name is compared.
    if (!(is >> name)) continue;
    if (name == "EXPORTS") {
      exports = true;
      continue;
    }
    // The extraction into ord runs first, so ord[0] is only looked at when a second word exists.
    if (!exports || !(is >> ord) || ord[0] != '@') continue;
    names.emplace_back(std::stoi(ord.substr(1)), name);
  }
  return names;
}

}  // namespace

TEST(AudioApi, EveryDefExportIsThereByNameAndOrdinal) {
  Library lib;
  EXPECT_TRUE(OrvMissingDefExports(lib.module, AUDIOENC_DEF_FILE).empty());
  auto names = DefExports();
  // The fixed count keeps the loop below honest: with an empty or half-parsed list it would pass
  // while checking little or nothing. Adding or removing an export means changing this number.
  ASSERT_EQ(names.size(), 24u);
  for (const auto& [ord, name] : names) {
    FARPROC byName = GetProcAddress(lib.module, name.c_str());
    ASSERT_NE(byName, nullptr) << name;
    // MAKEINTRESOURCE puts the number in the low word of the pointer, which GetProcAddress takes
    // as an ordinal instead of a string. Both lookups must reach the same address.
    EXPECT_EQ(GetProcAddress(lib.module, MAKEINTRESOURCE(ord)), byName) << name << " @" << ord;
  }
  // Ordinal 9 is a gap in the numbering, so looking it up must fail and not land on a neighbouring
  // export.
  EXPECT_EQ(GetProcAddress(lib.module, MAKEINTRESOURCE(9)), nullptr);
}

// The counter is a LONG at the start of a named mapping, opened for reading only. The library
// stays loaded until the test returns, so its own load is part of the count when it is read.
TEST(AudioApi, AttachCounterCountsTheLoad) {
  Library lib;
  HANDLE m = OpenFileMappingA(FILE_MAP_READ, FALSE, "QzCAudioMap");
  ASSERT_NE(m, nullptr);
  auto* counter = static_cast<const LONG*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 4));
  ASSERT_NE(counter, nullptr);
  // Machine-wide: other processes running tests may hold loads too.
  EXPECT_GE(*counter, 1);
  UnmapViewOfFile(counter);
  CloseHandle(m);
}

// Each row goes through both Query and SetParam, which must agree on the result. The first rows
// cover pairs of mode and bit rate: modes 0 to 2 and mode 3 each refuse some rates that the other
// side accepts.
TEST(AudioApi, ParameterValidation) {
  Library lib;
  HMPAUDIO h = lib.Open();
  ASSERT_NE(h, nullptr);
  struct Case {
    const char* what;
    MPAudioParam p;
    LONG result;
  };
  // Takes the parameters by value, so the shared valid set stays untouched, and changes the one
  // field chosen by the member pointer. A refused row therefore differs from an accepted one in
  // that field alone.
  auto with = [](MPAudioParam p, LONG MPAudioParam::*field, LONG v) {
    p.*field = v;
    return p;
  };
  // The arguments are bit rate index, sampling frequency and mode, so this is 128 kbit/s in mode
  // 0. Protection and mode extension may follow, as in later tests.
  const MPAudioParam ok = Param(8, 0, 0);
  const Case cases[] = {
      {"stereo 128", ok, 0},
      {"mode 0 at 80 kbit/s", Param(5, 0, 0), 6},
      {"mode 1 at 32 kbit/s", Param(1, 0, 1), 6},
      {"mode 2 at 48 kbit/s", Param(2, 1, 2), 6},
      {"mode 0 at 56 kbit/s", Param(3, 2, 0), 6},
      {"mode 0 at 64 kbit/s", Param(4, 2, 0), 0},
      {"mode 3 at 80 kbit/s", Param(5, 0, 3), 0},
      {"mode 3 at 32 kbit/s", Param(1, 0, 3), 0},
      {"mode 3 at 192 kbit/s", Param(10, 0, 3), 0},
      {"mode 3 at 224 kbit/s", Param(11, 0, 3), 6},
      {"mode 0 at 384 kbit/s", Param(14, 1, 0), 0},
      {"layer 1", with(ok, &MPAudioParam::layer, 1), 6},
      {"bit rate 0", with(ok, &MPAudioParam::bitRateIndex, 0), 6},
      {"bit rate 15", with(ok, &MPAudioParam::bitRateIndex, 15), 6},
      {"frequency 3", with(ok, &MPAudioParam::samplingFrequency, 3), 6},
      {"mode 4", with(ok, &MPAudioParam::mode, 4), 6},
      {"extension 4", with(ok, &MPAudioParam::modeExtension, 4), 6},
      {"protection 2", with(ok, &MPAudioParam::errorProtection, 2), 6},
      {"padding 2", with(ok, &MPAudioParam::padding, 2), 6},
      {"private -1", with(ok, &MPAudioParam::privateBit, -1), 6},
      {"copyright 2", with(ok, &MPAudioParam::copyright, 2), 6},
      {"original 2", with(ok, &MPAudioParam::original, 2), 6},
      {"emphasis 4", with(ok, &MPAudioParam::emphasis, 4), 6},
      {"emphasis 3", with(ok, &MPAudioParam::emphasis, 3), 0},
      {"ID 0 is not checked", with(ok, &MPAudioParam::id, 0), 0},
  };
  for (const auto& c : cases) {
    MPAudioParam p = c.p;
    EXPECT_EQ(lib.Query(h, &p), c.result) << c.what;
    EXPECT_EQ(lib.SetParam(h, &p), c.result) << c.what;
  }
  EXPECT_EQ(lib.Close(h), MPA_OK);
}

// The order of checks matters here: a null structure is reported on an open handle even though no
// parameters were ever set, and a bad handle is reported even with a good structure.
TEST(AudioApi, NullPointersAndBadHandles) {
  Library lib;
  HMPAUDIO h = lib.Open();
  MPAudioParam p = Param(8, 0, 0);
  MPAudioCaps caps{};
  // The address of a local variable is a non-null pointer that Open never returned, so it must be
  // recognised as foreign.
  int dummy = 0;
  HMPAUDIO bad = &dummy;
  EXPECT_EQ(lib.Query(h, nullptr), MPA_NULL_POINTER);
  EXPECT_EQ(lib.SetParam(h, nullptr), MPA_NULL_POINTER);
  EXPECT_EQ(lib.GetParam(h, nullptr), MPA_NULL_POINTER);
  EXPECT_EQ(lib.GetCaps(h, nullptr), MPA_NULL_POINTER);
  // Encode answers MPA_INVALID for a null structure, unlike the calls above. The handle has no run
  // either, so the pointer is judged before the missing run, which would give MPA_NOT_SET.
  EXPECT_EQ(lib.Encode(h, nullptr), MPA_INVALID);
  EXPECT_EQ(lib.Query(bad, &p), MPA_BAD_HANDLE);
  EXPECT_EQ(lib.SetParam(bad, &p), MPA_BAD_HANDLE);
  EXPECT_EQ(lib.GetParam(bad, &p), MPA_BAD_HANDLE);
  EXPECT_EQ(lib.Begin(bad), MPA_BAD_HANDLE);
  EXPECT_EQ(lib.End(bad), MPA_BAD_HANDLE);
  EXPECT_EQ(lib.Close(bad), MPA_BAD_HANDLE);
  EXPECT_EQ(lib.Query(nullptr, &p), MPA_BAD_HANDLE);
  EXPECT_EQ(lib.GetCaps(bad, &caps), MPA_CAPS_CORRECTED) << "GetCaps does not look at the handle";
  EXPECT_EQ(lib.Close(h), MPA_OK);
  EXPECT_EQ(lib.Close(h), MPA_BAD_HANDLE) << "a closed handle is refused";
}

TEST(AudioApi, CapabilitiesAreCorrectedInPlace) {
  Library lib;
  struct Case {
    MPAudioCaps in;
    LONG result;
    MPAudioCaps out;
  };
  // A correction puts a fixed value in the field and turns the result into 33. In the last field
  // 15 is accepted, while 20 and -1 both become 10. The third field passes through as it is: 77
  // stays and the result is still 0.
  const Case cases[] = {
      {{2, 1, 0, 2, 16, 10}, 0, {2, 1, 0, 2, 16, 10}},
      {{1, 0, 0, 5, 8, 20}, 33, {2, 1, 0, 0, 16, 10}},
      {{2, 1, 77, 0, 16, 15}, 0, {2, 1, 77, 0, 16, 15}},
      {{2, 1, 0, -1, 16, -1}, 33, {2, 1, 0, 0, 16, 10}},
  };
  for (const auto& c : cases) {
    MPAudioCaps caps = c.in;
    EXPECT_EQ(lib.GetCaps(nullptr, &caps), c.result);
    // Comparing the whole structure also catches a change to a field that should have been left
    // alone.
    EXPECT_EQ(0, std::memcmp(&caps, &c.out, sizeof caps));
  }
}

TEST(AudioApi, StatusCountsOpenHandles) {
  Library lib;
  // Starting at -1 shows that Status really stores the zero. It is called with a null handle
  // because the count belongs to the library, not to one handle.
  LONG n = -1;
  EXPECT_EQ(lib.Status(nullptr, &n), 0);
  EXPECT_EQ(n, 0);
  HMPAUDIO a = lib.Open(), b = lib.Open();
  lib.Status(nullptr, &n);
  EXPECT_EQ(n, 2);
  lib.Close(a);
  int dummy;
  lib.Close(&dummy);  // a bad handle does not move the count
  lib.Status(nullptr, &n);
  EXPECT_EQ(n, 1);
  lib.Close(b);
  lib.Status(nullptr, &n);
  EXPECT_EQ(n, 0);
}

// Before the first SetParam a handle has nothing to report or to run, so both GetParam and Begin
// answer MPA_NOT_SET.
TEST(AudioApi, ParametersRoundTrip) {
  Library lib;
  HMPAUDIO h = lib.Open();
  MPAudioParam got{};
  EXPECT_EQ(lib.GetParam(h, &got), MPA_NOT_SET);
  EXPECT_EQ(lib.Begin(h), MPA_NOT_SET);
  MPAudioParam p = Param(11, 1, 2, 1, 3);
  // An id of 0 is accepted but not kept: the expected set below reads back 1.
  p.id = 0;
  p.privateBit = 1;
  p.copyright = 1;
  p.original = 1;
  p.emphasis = 3;
  ASSERT_EQ(lib.SetParam(h, &p), MPA_OK);
  ASSERT_EQ(lib.GetParam(h, &got), MPA_OK);
  const MPAudioParam expected{2, 1, 11, 1, 2, 0, 1, 0, 1, 1, 1, 3};  // dual channel keeps no extension
  EXPECT_EQ(0, std::memcmp(&got, &expected, sizeof got));
  // Mode 1 is joint stereo, where the extension has a meaning, so the 2 must survive where dual
  // channel dropped its 3.
  MPAudioParam joint = Param(8, 0, 1, 0, 2);
  ASSERT_EQ(lib.SetParam(h, &joint), MPA_OK);
  lib.GetParam(h, &got);
  EXPECT_EQ(got.mode, 1);
  EXPECT_EQ(got.modeExtension, 2);
  lib.Close(h);
}

TEST(AudioApi, EncodeNeedsABegunRun) {
  Library lib;
  HMPAUDIO h = lib.Open();
  std::vector<int16_t> pcm(2304);
  std::vector<uint8_t> out(1000, 0xAB);
  // 4608 bytes are 1152 samples for each of two channels, one Layer II frame. outputBytes holds
  // the room on entry and the bytes written on return.
  MPAudioFrameIO io{pcm.data(), 4608, out.data(), 1000};
  EXPECT_EQ(lib.Encode(h, &io), MPA_NOT_SET);
  MPAudioParam p = Param(8, 0, 0);
  lib.SetParam(h, &p);
  EXPECT_EQ(lib.Encode(h, &io), MPA_NOT_SET) << "parameters set but no run begun";
  EXPECT_EQ(out[0], 0xAB);
  // A refused call leaves outputBytes alone, so the same structure can serve the next attempt with
  // its room of 1000 intact.
  EXPECT_EQ(io.outputBytes, 1000u);
  ASSERT_EQ(lib.Begin(h), MPA_OK);
  EXPECT_EQ(lib.Encode(h, &io), MPA_OK);
  // 144 * 128000 / 44100 is about 417.96, so frames have 417 bytes, or 418 with the padding slot.
  // This first one is padded.
  EXPECT_EQ(io.outputBytes, 418u);
  EXPECT_EQ(lib.End(h), MPA_OK);
  // The successful call replaced the room with 418, so it is set again to keep the run state as
  // the only reason for refusal.
  io.outputBytes = 1000;
  EXPECT_EQ(lib.Encode(h, &io), MPA_NOT_SET) << "ended";
  lib.Close(h);
}

TEST(AudioApi, BeginFailsWhenATableIsMissing) {
  struct Case {
    const char* table;
    LONG sf, bitRateIndex;
  };
  // Each case loads the library afresh (all tables present) and removes one.
  const Case cases[] = {{"TBLenwindow", 0, 8}, {"TBL2th1", 1, 8}, {"TBL2cb2", 2, 8}, {"TBLalloc_2", 0, 4},
                        {"TBLalloc_3", 2, 4}};
  for (const auto& c : cases) {
    Library lib;
    HMPAUDIO h = lib.Open();
    MPAudioParam p = Param(c.bitRateIndex, c.sf, 0);
    ASSERT_EQ(lib.SetParam(h, &p), MPA_OK);
    // The table goes away after SetParam has succeeded, so the failure must come from Begin, where
    // the tables are needed.
    ASSERT_TRUE(OrvRemoveResource(lib.module, "BIN", c.table)) << c.table;
    EXPECT_EQ(lib.Begin(h), MPA_NO_RESOURCE) << c.table;
    MPAudioParam got;
    EXPECT_EQ(lib.GetParam(h, &got), MPA_OK) << "the handle keeps its parameters";
    // Parameters that do not need the missing table begin.
    MPAudioParam other = Param(c.bitRateIndex == 8 ? 10 : 8, (c.sf + 1) % 3, 0);
    // The other set changes both frequency and bit rate, which steers it away from the removed
    // table: TBLalloc_2 goes missing at frequency 0 and index 4, and the retry uses frequency 1
    // and index 8. TBLenwindow gets no such retry.
    if (std::string(c.table) != "TBLenwindow") {
      ASSERT_EQ(lib.SetParam(h, &other), MPA_OK);
      EXPECT_EQ(lib.Begin(h), MPA_OK) << c.table;
      lib.End(h);
    }
    lib.Close(h);
  }
}

TEST(AudioApi, OutputOverflowReportsWhatWasWrittenAndClearsPerFrame) {
  Library lib;
  HMPAUDIO h = lib.Open();
  MPAudioParam p = Param(8, 1, 0);  // 48 kHz, 128 kbit/s: 384-byte frames
  lib.SetParam(h, &p);
  ASSERT_EQ(lib.Begin(h), MPA_OK);
  auto pcm = Sine(48000, 2, 0.1, {1000.0, 1500.0});
  std::vector<uint8_t> out(600, 0xEE);
  // The room is declared one byte short of the 384-byte frame while the vector is larger, so byte
  // 383 can be inspected for an overrun.
  MPAudioFrameIO io{pcm.data(), 4608, out.data(), 383};
  EXPECT_EQ(lib.Encode(h, &io), MPA_INVALID);
  EXPECT_EQ(io.outputBytes, 383u) << "the bytes that reached the buffer";
  EXPECT_EQ(out[383], 0xEE) << "nothing written past the capacity";
  // The run continues on the next 2304 values without a new Begin, so an overflow that stuck to
  // the run would show up here.
  io = {pcm.data() + 2304, 4608, out.data(), 600};
  EXPECT_EQ(lib.Encode(h, &io), MPA_OK) << "a later frame that fits succeeds";
  EXPECT_EQ(io.outputBytes, 384u);
  // The frame starts with the 12-bit sync word: eight ones here and four more at the top of the
  // next byte.
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1] & 0xF0, 0xF0);
  lib.End(h);
  lib.Close(h);
}

TEST(AudioApi, RunsUseTheTablesOfTheirOwnParameters) {
  Library lib;
  HMPAUDIO h = lib.Open();
  std::vector<int16_t> pcm(2304);
  std::vector<uint8_t> out(2000);
  struct Case {
    LONG sf;
    uint32_t length;
  };
  // One handle goes through three complete runs, so anything left from the previous frequency
  // would show. At 128 kbit/s the lengths are 144 * 128000 / 48000 = 384 and 144 * 128000 / 32000
  // = 576, while 44.1 kHz gives 418 with padding.
  for (Case c : {Case{0, 418}, Case{1, 384}, Case{2, 576}}) {
    MPAudioParam p = Param(8, c.sf, 0);
    ASSERT_EQ(lib.SetParam(h, &p), MPA_OK);
    ASSERT_EQ(lib.Begin(h), MPA_OK);
    MPAudioFrameIO io{pcm.data(), 4608, out.data(), 2000};
    ASSERT_EQ(lib.Encode(h, &io), MPA_OK);
    EXPECT_EQ(io.outputBytes, c.length);
    // Bits 2 and 3 of the third header byte hold the sampling frequency index.
    EXPECT_EQ((out[2] >> 2) & 3, c.sf);
    auto frames = ParseFrames(std::vector<uint8_t>(out.begin(), out.begin() + io.outputBytes));
    EXPECT_EQ(frames.size(), 1u);
    ASSERT_EQ(lib.End(h), MPA_OK);
  }
  lib.Close(h);
}

TEST(AudioApi, GetParamReportsTheLastFramesHeader) {
  Library lib;
  HMPAUDIO h = lib.Open();
  MPAudioParam p = Param(12, 0, 1, 0, 3);  // 256 kbit/s joint stereo, extension 3 asked for
  ASSERT_EQ(lib.SetParam(h, &p), MPA_OK);
  ASSERT_EQ(lib.Begin(h), MPA_OK);
  std::vector<int16_t> quiet(2304, 0);
  std::vector<uint8_t> out(2000);
  MPAudioFrameIO io{quiet.data(), 4608, out.data(), 2000};
  ASSERT_EQ(lib.Encode(h, &io), MPA_OK);
  MPAudioParam got{};
  ASSERT_EQ(lib.GetParam(h, &got), MPA_OK);
  // A quiet frame fits as plain stereo: its header says 0 and 0.
  EXPECT_EQ(got.mode, 0);
  EXPECT_EQ(got.modeExtension, 0);
  // Padding is decided frame by frame, so the expected value is read from the stream: bit 1 of the
  // third byte.
  EXPECT_EQ(got.padding, (out[2] >> 1) & 1);
  EXPECT_EQ(got.mode, out[3] >> 6);
  // Loud independent noise needs an intensity bound.
  std::vector<int16_t> noise(2304);
  uint32_t seed = 1;
  // The high half of the generator's state is used because the low bits of such a sequence repeat
  // quickly. Successive values fall on alternate channels, so left and right are unrelated.
  for (auto& v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int16_t>(seed >> 16);
  }
  io = {noise.data(), 4608, out.data(), 2000};
  ASSERT_EQ(lib.Encode(h, &io), MPA_OK);
  lib.GetParam(h, &got);
  EXPECT_EQ(got.mode, 1);
  EXPECT_EQ(got.mode, out[3] >> 6);
  // The chosen bound depends on the signal, so the test only asks that GetParam agrees with bits 4
  // and 5 of the fourth byte.
  EXPECT_EQ(got.modeExtension, (out[3] >> 4) & 3);
  lib.End(h);
  lib.Close(h);
}

TEST(AudioConvert, ExpandBit) {
  Library lib;
  const uint8_t bytes[] = {0x00, 0x80, 0xFF};
  int16_t wide[3] = {};
  // Code 0 is 8-bit unsigned and code 1 is 16-bit signed. Widening gives (v - 128) * 256, so 0xFF
  // becomes 127 * 256 = 32512.
  MPAudioBitConv c{0, 1, bytes, 3, wide, 6};
  ASSERT_EQ(lib.ExpandBit(&c), MPA_OK);
  EXPECT_EQ(c.destinationBytes, 6u);
  EXPECT_EQ(wide[0], -32768);
  EXPECT_EQ(wide[1], 0);
  EXPECT_EQ(wide[2], 32512);

  const int16_t samples[] = {-32768, 0, 32767, 32639, 32512, -1, 127};
  // Narrowing rounds to the nearest code and clamps: -1 and 127 both give 128, while 32767 would
  // round up to 256 and is held at 255.
  const uint8_t narrow[] = {0, 128, 255, 255, 255, 128, 128};
  uint8_t got[7] = {};
  c = {1, 0, samples, sizeof samples, got, sizeof got};
  ASSERT_EQ(lib.ExpandBit(&c), MPA_OK);
  EXPECT_EQ(c.destinationBytes, 7u);
  EXPECT_EQ(0, std::memcmp(got, narrow, sizeof got));

  // Equal codes copy the destination count.
  uint8_t copy[3] = {9, 9, 9};
  c = {0, 0, bytes, 3, copy, 2};
  ASSERT_EQ(lib.ExpandBit(&c), MPA_OK);
  EXPECT_EQ(copy[0], 0x00);
  EXPECT_EQ(copy[1], 0x80);
  EXPECT_EQ(copy[2], 9);
  EXPECT_EQ(c.destinationBytes, 2u);
  // A destination larger than the source: only the source's bytes are read.
  uint8_t room[6] = {9, 9, 9, 9, 9, 9};
  c = {1, 1, bytes, 3, room, 6};
  ASSERT_EQ(lib.ExpandBit(&c), MPA_OK);
  EXPECT_EQ(c.destinationBytes, 3u);
  const uint8_t roomWant[6] = {0x00, 0x80, 0xFF, 9, 9, 9};
  EXPECT_EQ(0, std::memcmp(room, roomWant, 6));

  struct Case {
    MPAudioBitConv c;
    LONG result;
  };
  // All rows share this sink, and the loop after them checks that every 7 is still there, so no
  // refused call may write. Note the two results: a code of 2 gives 6, a negative code gives 8.
  int16_t sink[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  const Case cases[] = {
      {{0, 1, nullptr, 3, sink, 16}, 6}, {{0, 1, bytes, 3, nullptr, 16}, 6}, {{0, 1, bytes, 0, sink, 16}, 6},
      {{0, 1, bytes, 3, sink, 0}, 6},    {{2, 1, bytes, 3, sink, 16}, 6},    {{0, 2, bytes, 3, sink, 16}, 6},
      {{-1, 1, bytes, 3, sink, 16}, 8},  {{1, -1, bytes, 3, sink, 16}, 8},
      {{0, 1, bytes, 3, sink, 5}, 6},  // no room for six bytes: nothing written
  };
  for (const auto& k : cases) {
    MPAudioBitConv x = k.c;
    EXPECT_EQ(lib.ExpandBit(&x), k.result) << x.fromCode << "->" << x.toCode;
  }
  EXPECT_EQ(lib.ExpandBit(nullptr), MPA_INVALID);
  for (int16_t v : sink) EXPECT_EQ(v, 7);
}

TEST(AudioConvert, ConvFreq) {
  Library lib;
  const int16_t mono[] = {0, 100, 200, 1000, -1000, 7};
  int16_t out[64] = {};
  MPAudioFreqConv c{1, 0, mono, sizeof mono, out, sizeof out};
  ASSERT_EQ(lib.ConvFreq(&c), MPA_OK);
  // Code 1 doubles the rate by putting a midpoint after each sample. The midpoint of -1000 and 7
  // is -496.5 and comes out as -497, rounded down. The last sample has no successor and is
  // repeated.
  const int16_t x2[] = {0, 50, 100, 150, 200, 600, 1000, 0, -1000, -497, 7, 7};
  EXPECT_EQ(c.destinationBytes, sizeof x2);
  EXPECT_EQ(0, std::memcmp(out, x2, sizeof x2));

  const int16_t two[] = {100, 200};
  c = {0, 2, two, sizeof two, out, sizeof out};
  ASSERT_EQ(lib.ConvFreq(&c), MPA_OK);
  // Code 0 makes four samples from one, in steps of a quarter: 100, 125, 150, 175. The last sample
  // is held for its whole group.
  const int16_t x4[] = {100, 125, 150, 175, 200, 200, 200, 200};
  EXPECT_EQ(c.destinationBytes, sizeof x4);
  EXPECT_EQ(0, std::memcmp(out, x4, sizeof x4));

  // Code 5 on four stereo frames: eight frames, the last two identical.
  const int16_t stereo[] = {0, 10, 100, -10, 200, 30, -400, 31};
  c = {5, 1, stereo, sizeof stereo, out, sizeof out};
  ASSERT_EQ(lib.ConvFreq(&c), MPA_OK);
  ASSERT_EQ(c.destinationBytes, 32u);
  // Each channel is interpolated with its own next sample: left 0 and 100 give 50, right 10 and
  // -10 give 0.
  const int16_t stereoX2[] = {0, 10, 50, 0, 100, -10, 150, 10, 200, 30, -100, 30, -400, 31, -400, 31};
  EXPECT_EQ(0, std::memcmp(out, stereoX2, sizeof stereoX2));

  // Extremes stay in range.
  const int16_t loud[] = {32767, -32768, 32767};
  c = {0, 0, loud, sizeof loud, out, sizeof out};
  ASSERT_EQ(lib.ConvFreq(&c), MPA_OK);
  // 32764 fits a sum of quarters that are cut first: 32767 / 4 becomes 8191, and four of them make
  // 32764. -32768 divides evenly and loses nothing.
  EXPECT_EQ(out[0], 32764);
  EXPECT_EQ(out[4], -32768);

  struct Case {
    LONG code, family;
    DWORD room;
    LONG result;
  };
  const Case cases[] = {{3, 0, 64, 6}, {7, 0, 64, 6}, {-1, 0, 64, 6}, {1, 3, 64, 6}, {1, -1, 64, 6},
                        {0, 0, 47, 6} /* x4 of 6 samples needs 48 bytes */, {0, 0, 48, 0}, {6, 0, 4, 0}};
  // Conversions need room for the full result, but code 6 is a copy and succeeds with only 4 bytes
  // for a 12-byte source.
  for (const auto& k : cases) {
    MPAudioFreqConv x{k.code, k.family, mono, sizeof mono, out, k.room};
    EXPECT_EQ(lib.ConvFreq(&x), k.result) << k.code << "/" << k.family << "/" << k.room;
  }
  // Copies read min(source, destination) bytes.
  int16_t copy[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  MPAudioFreqConv shortSource{2, 0, two, sizeof two, copy, sizeof copy};
  ASSERT_EQ(lib.ConvFreq(&shortSource), MPA_OK);
  EXPECT_EQ(shortSource.destinationBytes, sizeof two);
  EXPECT_EQ(copy[0], 100);
  EXPECT_EQ(copy[1], 200);
  EXPECT_EQ(copy[2], 5);
  MPAudioFreqConv shortRoom{6, 0, mono, sizeof mono, copy, 4};
  ASSERT_EQ(lib.ConvFreq(&shortRoom), MPA_OK);
  EXPECT_EQ(shortRoom.destinationBytes, 4u);
  EXPECT_EQ(copy[1], 100);
  EXPECT_EQ(copy[2], 5);

  // An empty source is refused as invalid and does not count as a conversion of zero bytes.
  MPAudioFreqConv empty{1, 0, mono, 0, out, 64};
  EXPECT_EQ(lib.ConvFreq(&empty), MPA_INVALID);
  EXPECT_EQ(lib.ConvFreq(nullptr), MPA_INVALID);
}

TEST(AudioApi, StreamIsTheSameUnderEveryProcessorMask) {
  Library lib;
  std::vector<int16_t> pcm(2 * 48000 / 2);
  uint32_t seed = 7;
  for (size_t i = 0; i < pcm.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The sine reaches 8000 and the noise adds at most 4096, so the sum stays inside 16 bits.
    pcm[i] = static_cast<int16_t>(8000 * std::sin(0.05 * i) + static_cast<int16_t>(seed >> 16) / 8);
  }
  std::vector<std::vector<uint8_t>> streams;
  // The empty mask comes first, so streams[0] is the reference the other streams are compared with
  // byte for byte.
  for (const char* mask : {"", "mmx", "mmx,mmxext,sse", "mmx,mmxext,sse,sse2"}) {
    setenv("ORV_CPU_FEATURES", mask, 1);
    streams.push_back(EncodeAll(lib, Param(10, 1, 1, 1), pcm, 2));
  }
  // The variable belongs to the whole process, so it is removed before later tests can pick up the
  // last mask.
  unsetenv("ORV_CPU_FEATURES");
  for (size_t i = 1; i < streams.size(); ++i) EXPECT_EQ(streams[i], streams[0]) << "mask " << i;
}
