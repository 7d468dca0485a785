// The row queue under the frame family's pictures: every row ahead runs
// once before the walk reads it, every row behind once after the walk queued
// it, for any number of threads, with the walk helping with rows ahead or
// not; a picture that ends early still runs every row ahead (they may carry
// the motion search of later pictures).
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "slice/row_queue.h"

namespace venc {
namespace {

constexpr uint32_t kRows = 40;

struct Picture {
  std::atomic<int> ahead[kRows];
  std::atomic<int> behind[kRows];
  std::atomic<int> behindBeforeWalk{0};
  std::atomic<bool> walked[kRows];
  Picture() {
    for (uint32_t r = 0; r < kRows; ++r) ahead[r] = behind[r] = 0, walked[r] = false;
  }
};

void Ahead(uint32_t row, const void* context) {
  auto& p = *const_cast<Picture*>(static_cast<const Picture*>(context));
  p.ahead[row] += 1;
}

void Behind(uint32_t row, const void* context) {
  auto& p = *const_cast<Picture*>(static_cast<const Picture*>(context));
  if (!p.walked[row]) p.behindBeforeWalk += 1;
  p.behind[row] += 1;
}

TEST(RowQueue, EveryRowRunsOnceAroundTheWalkForAnyThreadCount) {
  for (uint32_t threads : {1u, 2u, 3u, 4u, 8u}) {
    SCOPED_TRACE(threads);
    RowQueue queue(threads);
    EXPECT_EQ(queue.Threads(), threads);
    // Four pictures through one queue, as the encoder codes them, the walk
    // helping in every other one.
    for (int picture = 0; picture < 4; ++picture) {
      Picture p;
      queue.Begin(kRows, Ahead, Behind, &p, picture % 2 == 1);
      for (uint32_t r = 0; r < kRows; ++r) {
        queue.WaitAhead(r);
        ASSERT_EQ(p.ahead[r], 1);
        p.walked[r] = true;
        queue.Behind(r);
      }
      queue.Finish();
      for (uint32_t r = 0; r < kRows; ++r) {
        EXPECT_EQ(p.ahead[r], 1);
        EXPECT_EQ(p.behind[r], 1);
      }
      EXPECT_EQ(p.behindBeforeWalk, 0);
    }
  }
}

TEST(RowQueue, APictureEndedEarlyStillRunsEveryRowAhead) {
  for (uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    RowQueue queue(threads);
    Picture p;
    queue.Begin(kRows, Ahead, Behind, &p);
    for (uint32_t r = 0; r < 5; ++r) {
      queue.WaitAhead(r);
      p.walked[r] = true;
      queue.Behind(r);
    }
    queue.Finish();
    for (uint32_t r = 0; r < kRows; ++r) {
      EXPECT_EQ(p.ahead[r], 1);
      EXPECT_EQ(p.behind[r], r < 5 ? 1 : 0);
    }
    // The next picture starts afresh.
    Picture next;
    queue.Begin(kRows, Ahead, Behind, &next);
    queue.Finish();
    for (uint32_t r = 0; r < kRows; ++r) {
      EXPECT_EQ(p.ahead[r], 1);
      EXPECT_EQ(next.ahead[r], 1);
      EXPECT_EQ(next.behind[r], 0);
    }
  }
}

}  // namespace
}  // namespace venc
