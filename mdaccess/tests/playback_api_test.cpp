// KxDecode.dll's playback session through LoadLibrary and GetProcAddress.
#include <gtest/gtest.h>

#include <array>

#include "mdaccess/mdaccess.h"
#include "win32/modules.h"

namespace {

struct KxDecode {
  KxDecode() : module(LoadLibraryA("KxDecode.dll")) {}
  ~KxDecode() {
    if (module) FreeLibrary(module);
  }
  template <class F>
  F Bind(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  HMODULE module;
};

// The playback calls without effect answer 0 and leave alone the records
// they are given.
TEST(PlaybackApi, CallsWithoutEffectAnswerZeroAndWriteNothing) {
  KxDecode md;
  ASSERT_NE(md.module, nullptr);
  using NoArguments = int32_t(WINAPI*)();
  using OneArgument = int32_t(WINAPI*)(uintptr_t);
  using TwoArguments = int32_t(WINAPI*)(uintptr_t, uintptr_t);
  for (const char* name : {"mdInit", "mdUnInit"}) {
    auto call = md.Bind<NoArguments>(name);
    ASSERT_NE(call, nullptr) << name;
    EXPECT_EQ(call(), 0) << name;
  }
  std::array<uint32_t, 32> record;
  record.fill(0xA5A5A5A5);
  const auto untouched = record;
  const auto address = reinterpret_cast<uintptr_t>(record.data());
  for (const char* name : {"mdPause", "mdStop", "mdResume"}) {
    auto call = md.Bind<OneArgument>(name);
    ASSERT_NE(call, nullptr) << name;
    EXPECT_EQ(call(address), 0) << name;
  }
  for (const char* name : {"mdGetDispInfo", "mdGetCaps", "mdConfigure", "mdGetStatus", "mdPlay", "mdCue", "mdStep",
                           "mdFreeze", "mdSetVideo", "mdSetAudio", "mdUpdate", "mdWindow", "mdSet"}) {
    auto call = md.Bind<TwoArguments>(name);
    ASSERT_NE(call, nullptr) << name;
    EXPECT_EQ(call(0, address), 0) << name;
    EXPECT_EQ(call(address, address), 0) << name;
  }
  EXPECT_EQ(record, untouched);
}

}  // namespace
