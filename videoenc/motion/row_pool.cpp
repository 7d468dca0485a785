#include "motion/row_pool.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace venc {

namespace {

// How long a helper that finished its rows watches for the next call before
// it sleeps. Calls often come in quick succession (a picture's input bands
// while the coding of others waits), and a sleeping helper takes far longer
// to wake than a spinning one to notice; the bound keeps an idle pool idle.
constexpr std::chrono::microseconds kSpinBeforeSleep{200};

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

RowPool::RowPool(uint32_t threads) : threads_(threads < 1 ? 1 : threads) {}

RowPool::~RowPool() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void RowPool::Start() {
  helpers_.reserve(threads_ - 1);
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

bool RowPool::CallBegins(uint64_t seen) const {
  const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (generation_.load(std::memory_order_relaxed) != seen || stop_.load(std::memory_order_relaxed)) return true;
      Pause();
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

void RowPool::Helper() {
  uint64_t seen = 0;
  bool spin = false;  // none before the first call
  for (;;) {
    if (spin) CallBegins(seen);
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    TakeRows();
    spin = true;
  }
}

void RowPool::Run(uint32_t rows, void (*work)(uint32_t, const void*), const void* context) {
  std::unique_lock<std::mutex> mine(busy_, std::try_to_lock);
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
