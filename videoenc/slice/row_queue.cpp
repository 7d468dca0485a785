/*
 * Shares numbered rows of two kinds of work between the calling thread and helper threads. Begin
 * sets up a batch, WaitAhead returns once a given ahead row is done, Behind queues a row for the
 * second function, and Finish drains everything. One mutex guards the counters and is released
 * while queued work runs. The caller can run rows itself, so a queue without helpers still
 * completes.
 */
#include "slice/row_queue.h"

namespace venc {

RowQueue::RowQueue(uint32_t threads) : threads_(threads < 1 ? 1 : threads) {}

RowQueue::~RowQueue() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

bool RowQueue::RunOne(std::unique_lock<std::mutex>& hold) {
  Work work;
  uint32_t row;
  bool ahead = false;
  if (nextAhead_ < aheadRows_) {
    row = nextAhead_++;
    work = ahead_;
    ahead = true;
  } else if (nextBehind_ < behindRows_.size()) {
    row = behindRows_[nextBehind_++];
    work = behind_;
  } else {
    return false;
  }
  // The context is copied under the lock, and running_ is raised before unlocking so that Finish
  // does not take a row in progress for a finished one.
  const void* const context = context_;
  ++running_;
  hold.unlock();
  work(row, context);
  hold.lock();
  --running_;
  if (ahead) aheadDone_[row] = 1;
  done_.notify_one();
  return true;
}

void RowQueue::Helper() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stop_) {
    if (RunOne(hold)) continue;
    ++sleeping_;
    // The lock is held from the failed RunOne until the wait, so work queued in between cannot go
    // unnoticed.
    wake_.wait(hold);
    --sleeping_;
  }
}

void RowQueue::Begin(uint32_t rows, Work ahead, Work behind, const void* context, bool helpWhileWaiting) {
  // The previous batch must drain first, since its rows use the functions and context replaced
  // below.
  Finish();
  if (threads_ > 1 && helpers_.empty()) {
    helpers_.reserve(threads_ - 1);
    for (uint32_t i = 1; i < threads_; ++i) helpers_.emplace_back([this] { Helper(); });
  }
  std::lock_guard<std::mutex> hold(lock_);
  ahead_ = ahead;
  behind_ = behind;
  context_ = context;
  help_ = helpWhileWaiting;
  aheadRows_ = rows;
  nextAhead_ = 0;
  aheadDone_.assign(rows, 0);
  behindRows_.clear();
  nextBehind_ = 0;
  if (sleeping_) wake_.notify_all();
}

void RowQueue::WaitAhead(uint32_t row) {
  std::unique_lock<std::mutex> hold(lock_);
  // With help_ set, the caller also runs later rows while a helper holds the wanted one. Without
  // helpers, waiting for row 2 in a new batch runs rows 0, 1 and 2 here.
  while (row < aheadRows_ && !aheadDone_[row]) {
    // Rows are handed out in order: a row nobody has taken is the next one.
    if (nextAhead_ <= row || (help_ && nextAhead_ < aheadRows_)) {
      const uint32_t next = nextAhead_++;
      const Work work = ahead_;
      const void* const context = context_;
      ++running_;
      hold.unlock();
      work(next, context);
      hold.lock();
      --running_;
      aheadDone_[next] = 1;
      continue;
    }
    done_.wait(hold);
  }
}

void RowQueue::Behind(uint32_t row) {
  if (helpers_.empty()) {
    behind_(row, context_);
    return;
  }
  std::lock_guard<std::mutex> hold(lock_);
  behindRows_.push_back(row);
  if (sleeping_) wake_.notify_one();
}

void RowQueue::Finish() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    if (RunOne(hold)) continue;
    // Nothing is left to take, but helpers may still be inside a work function; the batch ends
    // only when running_ is 0.
    if (running_ == 0) break;
    done_.wait(hold);
  }
  aheadRows_ = nextAhead_ = 0;
  behindRows_.clear();
  nextBehind_ = 0;
}

}  // namespace venc
