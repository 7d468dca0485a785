// The decoder filters' registry routines over a registry file of the
// test's own: current user first, local machine second, then the default.
#include <gtest/gtest.h>

#include "filters/decoder/decfilters.h"
#include "peers.h"
#include "scoped_env.h"
#include "win32/registry.h"

namespace {

namespace test = orv::test;

// dir_ must stay declared before env_, because env_'s initializer takes its path from dir_.
// googletest builds a new fixture object for each test, and OnlyTheCreatingReadMakesTheKey relies
// on finding the key under neither root at its start.
class DecoderRegistry : public testing::Test {
 protected:
  test::TempDir dir_{"orvdecreg"};
  test::ScopedEnv env_{"ORV_REGISTRY", (dir_ / "registry").c_str()};

  // Returns void because the ASSERT macros need it; a failed one leaves this helper only, and the
  // calling test goes on.
  static void SetUnder(HKEY root, const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(root, kDecoderSettingsKey, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Opens and never creates, so asking does not itself make the key.
  static bool KeyExists(HKEY root) {
    HKEY key = nullptr;
    if (RegOpenKeyA(root, kDecoderSettingsKey, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  static bool ReadUnder(HKEY root, const char* name, DWORD* type, DWORD* value) {
    HKEY key = nullptr;
    if (RegOpenKeyA(root, kDecoderSettingsKey, &key) != ERROR_SUCCESS) return false;
    DWORD size = sizeof *value;
    const bool ok = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
  }
};

TEST_F(DecoderRegistry, ReadsCurrentUserThenLocalMachineThenTheDefault) {
  const DWORD user = 7, machine = 9;
  struct Case {
    const char* what;
    bool inUser, inMachine;
    DWORD expected;
  } cases[] = {
      {"neither", false, false, 1280},
      {"local machine only", false, true, machine},
      {"both: the user's wins", true, true, user},
      {"current user only", true, false, user},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own name, Delay0 to Delay3, since values set by earlier rows stay in the
    // registry and would make an absent value present.
    const std::string name = "Delay" + std::to_string(n++);
    if (c.inUser) SetUnder(HKEY_CURRENT_USER, name.c_str(), REG_DWORD, &user, 4);
    if (c.inMachine) SetUnder(HKEY_LOCAL_MACHINE, name.c_str(), REG_DWORD, &machine, 4);
    // The plain read comes first, so in the first row it meets roots without the key; later rows
    // meet existing keys that lack the value.
    EXPECT_EQ(RegReadDword(name.c_str(), 1280), c.expected);
    EXPECT_EQ(RegReadDwordCreate(name.c_str(), 1280), c.expected);
  }
}

TEST_F(DecoderRegistry, OnlyTheCreatingReadMakesTheKey) {
  // This must run before the creating read below, or the two KeyExists checks would say nothing
  // about it.
  EXPECT_EQ(RegReadDword("Gain", 100), 100u);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE));
  EXPECT_EQ(RegReadDwordCreate("Gain", 100), 100u);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE)) << "reading there was tried too";
  DWORD type = 0, value = 0;
  EXPECT_FALSE(ReadUnder(HKEY_CURRENT_USER, "Gain", &type, &value)) << "a read writes no value";
}

TEST_F(DecoderRegistry, WritesADwordUnderTheCurrentUser) {
  RegWriteDword("RFMODE", 1);
  DWORD type = 0, value = 0;
  ASSERT_TRUE(ReadUnder(HKEY_CURRENT_USER, "RFMODE", &type, &value));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 1u);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE));
  RegWriteDword("RFMODE", 0xFFFFFFFFu);
  // The default 0 differs from the stored value, so a failed read cannot pass for a good one.
  EXPECT_EQ(RegReadDword("RFMODE", 0), 0xFFFFFFFFu);
  EXPECT_EQ(LONG(RegReadDword("RFMODE", 0)), -1) << "a negative value reads back as written";
}

TEST_F(DecoderRegistry, TheValueTypeIsNotChecked) {
  const char text[] = "5";  // two bytes with the terminator
  // The bytes 35 00 fill only the low half of the DWORD, giving 0x00000035 on a little-endian
  // machine.
  SetUnder(HKEY_CURRENT_USER, "KARAOKE", REG_SZ, text, sizeof text);
  EXPECT_EQ(RegReadDword("KARAOKE", 1), 0x35u) << "the bytes read as they stand";
  const uint8_t wide[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  SetUnder(HKEY_CURRENT_USER, "Wide", REG_BINARY, wide, sizeof wide);
  const uint32_t machine = 3;
  SetUnder(HKEY_LOCAL_MACHINE, "Wide", REG_DWORD, &machine, 4);
  // The three outcomes can be told apart: 3 comes from the local machine, 11 would be the default,
  // and 0x04030201 a value cut to four bytes.
  EXPECT_EQ(RegReadDword("Wide", 11), 3u) << "more than 4 bytes do not fit: the next root is read";
}

}  // namespace
