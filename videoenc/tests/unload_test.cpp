// Unloading the library while a sequence is begun: the instance is closed
// first, so no worker is left running the unloaded code.
#include <chrono>
#include <thread>

#include "videoenc/tests/venc_api.h"

namespace {

TEST(Unload, ABegunSequenceEndsWithTheLibrary) {
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    HMODULE m = LoadLibraryA("Qz3Video2.dll");
    ASSERT_NE(m, nullptr);
    auto open = reinterpret_cast<PFN_QzVideoEncodeOpen>(
        reinterpret_cast<void*>(GetProcAddress(m, "QzVideoEncodeOpen")));
    auto begin = reinterpret_cast<PFN_QzVideoEncodeBegin>(
        reinterpret_cast<void*>(GetProcAddress(m, "QzVideoEncodeBegin")));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(begin, nullptr);
    HANDLE h = open();
    ASSERT_NE(h, nullptr);  // a fresh copy: nothing open from the first load
    BITMAPINFOHEADER in = RgbFormat(352, 288), out{};
    BITMAPINFOHEADER* formats[2] = {&in, &out};
    DWORD cell = 0;
    VideoBeginRecord record{};
    record.resultCell = &cell;
    ASSERT_EQ(begin(h, formats, &record), VENC_OK);  // defaults applied
    ASSERT_TRUE(FreeLibrary(m));
    // The idle worker would wake within this time (its wait is scaled).
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
}

}  // namespace
