// Result-code classification and GUID comparison.
#include <gtest/gtest.h>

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

}  // namespace
