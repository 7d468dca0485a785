// HoxMPEG.dll through LoadLibrary and GetProcAddress: its import of
// KxDecode.dll, the component object model of the loading thread, and the
// exports without a reader or player behind them.
#include <gtest/gtest.h>

#include "com/com.h"
#include "hostplay/hostplay.h"
#include "win32/modules.h"

namespace {

// Both tests load the module themselves and let it go again, so neither leans on a copy left by
// the other. Exports are looked up by name through Bind, which gives null for a name the module
// lacks, so the pointers are checked before the first call.
template <class F>
F Bind(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

TEST(HoxMpegModule, LoadingInitialisesTheThreadsComAndUnloadingBalancesIt) {
  // Only the difference counts: whatever this thread already holds, loading adds one and
  // FreeLibrary takes it off again.
  const ULONG before = OrvComThreadInitCount();
  HMODULE module = LoadLibraryA("HoxMPEG.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(OrvComThreadInitCount(), before + 1);
  // KxDecode.dll comes with it, imported by its file name.
  EXPECT_NE(GetModuleHandleA("KxDecode.dll"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(OrvComThreadInitCount(), before);
  EXPECT_EQ(GetModuleHandleA("HoxMPEG.dll"), nullptr);
}

TEST(HoxMpegModule, TrivialExportsAnswerAsTheHostExpects) {
  HMODULE module = LoadLibraryA("HoxMPEG.dll");
  ASSERT_NE(module, nullptr);
  auto init = Bind<PFN_HOXMPEG_Init>(module, "HOXMPEG_Init");
  auto unInit = Bind<PFN_HOXMPEG_UnInit>(module, "HOXMPEG_UnInit");
  auto capability = Bind<PFN_HOXMPEG_GetCapability>(module, "HOXMPEG_GetCapability");
  auto displayBegin = Bind<PFN_HOXMPEG_DisplayBegin>(module, "HOXMPEG_DisplayBegin");
  auto display = Bind<PFN_HOXMPEG_Display>(module, "HOXMPEG_Display");
  auto displayFromFile = Bind<PFN_HOXMPEG_DisplayFromFile>(module, "HOXMPEG_DisplayFromFile");
  auto displayEnd = Bind<PFN_HOXMPEG_DisplayEnd>(module, "HOXMPEG_DisplayEnd");
  ASSERT_TRUE(init && unInit && capability && displayBegin && display && displayFromFile && displayEnd);

  EXPECT_EQ(init(), 1);
  uint32_t caps = 0;
  EXPECT_EQ(capability(&caps), 1);
  EXPECT_EQ(caps, 18u);
  EXPECT_EQ(capability(nullptr), 0);
  // One int serves as every pointer the display calls take; still 5 at the end, it shows that none
  // of them wrote through it.
  int dummy = 5;
  EXPECT_EQ(displayBegin(&dummy), 0);
  EXPECT_EQ(display(&dummy, &dummy, &dummy), 0);
  EXPECT_EQ(displayFromFile(&dummy, &dummy, &dummy), 0);
  displayEnd(&dummy);
  unInit();
  EXPECT_EQ(dummy, 5);
  // A reference kept here would leave the module loaded and fail a test that expects it gone.
  FreeLibrary(module);
}

}  // namespace
