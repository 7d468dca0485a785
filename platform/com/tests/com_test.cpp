// Result-code classification, GUID comparison and the per-thread
// initialisation count.
#include <gtest/gtest.h>

#include <thread>

#include "com/com.h"

namespace {

TEST(Com, ResultCodesSplitIntoSuccessAndFailureByTheTopBit) {
  struct Case {
    HRESULT hr;
    bool succeeded;
  };
  const Case cases[] = {{S_OK, true},           {S_FALSE, true},       {E_FAIL, false},
                        {E_NOINTERFACE, false}, {E_OUTOFMEMORY, false}, {MAKE_HRESULT(1, 0x876, 561), false},
                        {MAKE_HRESULT(0, 0x876, 5), true}};
  for (const Case& c : cases) {
    EXPECT_EQ(SUCCEEDED(c.hr), c.succeeded) << std::hex << c.hr;
    EXPECT_EQ(FAILED(c.hr), !c.succeeded) << std::hex << c.hr;
  }
  // A Win32 error carried as a result keeps its facility and code.
  EXPECT_EQ(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, 14), E_OUTOFMEMORY);
  EXPECT_EQ(HRESULT_FACILITY(E_INVALIDARG), FACILITY_WIN32);
  EXPECT_EQ(HRESULT_CODE(E_INVALIDARG), 87);
}

TEST(Com, GuidsAreEqualOnlyWhenEveryByteIs) {
  GUID a = IID_IUnknown;
  EXPECT_TRUE(IsEqualIID(a, IID_IUnknown));
  for (int byte = 0; byte < 16; ++byte) {
    GUID b = a;
    reinterpret_cast<BYTE*>(&b)[byte] ^= 1;
    EXPECT_FALSE(IsEqualGUID(a, b)) << "byte " << byte;
  }
}

TEST(Com, InitialisationIsCountedPerThread) {
  ASSERT_EQ(OrvComThreadInitCount(), 0u);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(OrvComThreadInitCount(), 2u);

  // Another thread starts uninitialised and its calls leave this one's alone.
  std::thread other([] {
    EXPECT_EQ(OrvComThreadInitCount(), 0u);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
    CoUninitialize();  // beyond the balance: nothing
    EXPECT_EQ(OrvComThreadInitCount(), 0u);
  });
  other.join();
  EXPECT_EQ(OrvComThreadInitCount(), 2u);

  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(OrvComThreadInitCount(), 0u);
  // After the balance the thread starts afresh.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
  // A reserved argument refuses the call and counts nothing.
  int reserved = 0;
  EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
  EXPECT_EQ(OrvComThreadInitCount(), 0u);
}

TEST(Com, GuidsReadBackFromTheRegistrysText) {
  // {B79BB0B0-33C1-11D1-ABE1-00A0C905F375}
  const GUID g = {0xB79BB0B0, 0x33C1, 0x11D1, {0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};
  char narrow[CHARS_IN_GUID];
  ASSERT_EQ(OrvStringFromGUIDA(g, narrow, CHARS_IN_GUID), CHARS_IN_GUID);
  EXPECT_STREQ(narrow, "{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}");
  WCHAR wide[CHARS_IN_GUID + 4];
  ASSERT_EQ(StringFromGUID2(g, wide, CHARS_IN_GUID + 4), CHARS_IN_GUID);
  EXPECT_STREQ(wide, L"{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}");
  EXPECT_EQ(StringFromGUID2(g, wide, CHARS_IN_GUID - 1), 0);
  EXPECT_EQ(OrvStringFromGUIDA(g, narrow, CHARS_IN_GUID - 1), 0);

  GUID back{};
  EXPECT_EQ(CLSIDFromString(L"{b79bb0b0-33c1-11d1-abe1-00a0c905f375}", &back), S_OK);
  EXPECT_TRUE(IsEqualGUID(back, g));
  back = GUID{};
  EXPECT_EQ(OrvCLSIDFromStringA(narrow, &back), S_OK);
  EXPECT_TRUE(IsEqualGUID(back, g));

  const char* const refused[] = {
      "",
      "B79BB0B0-33C1-11D1-ABE1-00A0C905F375",     // no braces
      "{B79BB0B0-33C1-11D1-ABE1-00A0C905F375",    // cut
      "{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}x",  // more after it
      "{B79BB0B0-33C1-11D1-ABE100A0C905F375}",    // a dash missing
      "{B79BB0B0-33C1-11D1-ABE1-00A0C905F37G}",   // not a digit
      "{B79BB0B0-33C1-11D1-ABE1-00A0C905F3}",     // short
  };
  for (const char* text : refused) {
    GUID out = g;
    EXPECT_EQ(OrvCLSIDFromStringA(text, &out), CO_E_CLASSSTRING) << text;
    EXPECT_TRUE(IsEqualGUID(out, g)) << text;  // untouched
  }
}

}  // namespace
