// Work on the rows of the picture being coded beside the coding walk, on
// helper threads: rows the walk needs next, handed out in order ahead of it,
// and rows queued behind it. The caller waits for a row ahead (and does it
// itself when no helper has taken it yet) and for every row at the end of
// the picture. Without helpers every row runs on the caller, ahead rows when
// they are waited for and rows behind as they are queued, so the work is the
// same for any number of threads; only its order between rows changes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace venc {

class RowQueue {
 public:
  using Work = void (*)(uint32_t row, const void* context);

  // `threads` in all, the caller counted; the helpers start with the first
  // picture that has rows for them.
  explicit RowQueue(uint32_t threads);
  ~RowQueue();
  RowQueue(const RowQueue&) = delete;
  RowQueue& operator=(const RowQueue&) = delete;

  uint32_t Threads() const { return threads_; }

  // A picture of `rows` rows: ahead(row) for rows 0 .. rows - 1 in order,
  // behind(row) for the rows Behind queues. The previous picture is
  // finished. With helpWhileWaiting, a caller waiting for a row a helper
  // runs takes the next row nobody has taken meanwhile (for long rows ahead).
  void Begin(uint32_t rows, Work ahead, Work behind, const void* context, bool helpWhileWaiting = false);
  // Returns when ahead(row) has run.
  void WaitAhead(uint32_t row);
  // Queues behind(row).
  void Behind(uint32_t row);
  // Returns when every row begun or queued has run.
  void Finish();

 private:
  void Helper();
  // Under lock_: takes one row and runs it without the lock; false when
  // there is none to take.
  bool RunOne(std::unique_lock<std::mutex>& hold);

  const uint32_t threads_;
  std::vector<std::thread> helpers_;

  std::mutex lock_;
  std::condition_variable wake_;  // helpers: rows to take, or stop
  std::condition_variable done_;  // caller: a row finished
  bool stop_ = false;
  uint32_t sleeping_ = 0;         // helpers waiting on wake_
  uint32_t running_ = 0;          // rows taken and not yet finished
  Work ahead_ = nullptr;
  Work behind_ = nullptr;
  const void* context_ = nullptr;
  bool help_ = false;
  uint32_t aheadRows_ = 0;
  uint32_t nextAhead_ = 0;
  std::vector<uint8_t> aheadDone_;
  std::vector<uint32_t> behindRows_;
  size_t nextBehind_ = 0;
};

}  // namespace venc
