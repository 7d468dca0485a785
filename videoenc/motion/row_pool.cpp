/*
 * Shares a job's rows between the calling thread and helpers that sleep between jobs. Run
 * publishes the job under lock_, every thread draws rows from one counter, and Run returns once
 * the last row has finished.
 */
#include "motion/row_pool.h"

namespace venc {

RowPool::RowPool(uint32_t threads) : threads_(threads < 1 ? 1 : threads) {}

RowPool::~RowPool() {
  {
    // Held so that a helper between testing stop_ and falling asleep cannot miss the wake-up.
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void RowPool::Start() {
  helpers_.reserve(threads_ - 1);
  // Counts from 1 because Run's caller works too: 4 threads need 3 helpers.
  for (uint32_t i = 1; i < threads_; ++i) helpers_.emplace_back([this] { Helper(); });
}

void RowPool::TakeRows() {
  std::unique_lock<std::mutex> hold(lock_);
  while (next_ < rows_) {
    const uint32_t row = next_++;
    void (*const work)(uint32_t, const void*) = work_;
    const void* const context = context_;
    hold.unlock();
    work(row, context);
    hold.lock();
    if (++finished_ == rows_) done_.notify_one();
  }
}

void RowPool::Helper() {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      // Comparing generations ignores spurious wake-ups and catches a job published before the
      // wait.
      wake_.wait(hold, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    TakeRows();
  }
}

void RowPool::Run(uint32_t rows, void (*work)(uint32_t, const void*), const void* context) {
  std::unique_lock<std::mutex> mine(busy_, std::try_to_lock);
  // A caller finding the pool busy does its rows itself instead of waiting.
  if (threads_ == 1 || rows < 2 || !mine.owns_lock()) {
    for (uint32_t r = 0; r < rows; ++r) work(r, context);
    return;
  }
  if (helpers_.empty()) Start();
  {
    std::lock_guard<std::mutex> hold(lock_);
    work_ = work;
    context_ = context;
    rows_ = rows;
    next_ = 0;
    finished_ = 0;
    ++generation_;
  }
  wake_.notify_all();
  TakeRows();
  std::unique_lock<std::mutex> hold(lock_);
  done_.wait(hold, [&] { return finished_ == rows_; });
  // A helper that wakes late finds no row left.
}

}  // namespace venc
