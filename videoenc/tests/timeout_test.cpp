// The worker's 180000 ms waits, shrunk by ORV_TIME_SCALE: End with wait
// flag 1 gives 8 when a command outlasts the wait, and nothing else changes.
#include <gtest/gtest.h>

#include <atomic>

#include "encoder/input_adapter.h"
#include "encoder/picture.h"
#include "encoder/worker.h"

namespace {

using namespace venc;

std::atomic<bool> g_release{false};
void SlowInput(const void*, const BITMAPINFOHEADER*, DWORD) {
  while (!g_release) Sleep(10);  // scaled too: short polls
}

TEST(WorkerTimeout, EndGivesEightWhileACommandOutlastsTheWait) {
  HANDLE h = QzVideoEncodeOpen();
  ASSERT_NE(h, nullptr);
  BITMAPINFOHEADER in{40, 352, 288, 1, 24, 0, 0, 0, 0, 0, 0}, out = in;
  VideoParamBlock block{};
  VideoParamRecord r{&in, &out, &block};
  ASSERT_EQ(QzVideoEncodeGetDefaultParam(h, &r), VENC_OK);
  ASSERT_EQ(QzVideoEncodeSetParam(h, &r), VENC_OK);
  BITMAPINFOHEADER* formats[2] = {&in, &out};
  DWORD cell = 0;
  VideoBeginRecord begin{};
  begin.resultCell = &cell;
  ASSERT_EQ(QzVideoEncodeBegin(h, formats, &begin), VENC_OK);
  fnInputFrame = SlowInput;
  VideoEncodeRecord e{&in, nullptr, nullptr, 0, 0, 0, 0, 0};
  ASSERT_EQ(QzVideoEncode(h, &e), VENC_OK);
  while (!QzVideoEncodeStatus(h)) Sleep(1);
  EXPECT_EQ(QzVideoEncodeEnd(h, 1), VENC_WRONG_STATE);
  EXPECT_EQ(QzVideoEncodeStatus(h), 1u);  // still begun, still busy
  g_release = true;
  EXPECT_EQ(WaitForSingleObject(begin.completionEvent, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(QzVideoEncodeEnd(h, 1), VENC_OK);
  EXPECT_EQ(QzVideoEncodeClose(h), VENC_OK);
}

}  // namespace
