// A small pool of threads that share out the rows of one picture: the
// caller takes rows too and returns when every row is done. Rows are handed
// out one at a time in any order, so the work of a row must depend on no
// other row of the same call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace venc {

class RowPool {
 public:
  // The pool for `threads` threads in all, the caller counted; the helpers
  // start with the first call that needs them.
  explicit RowPool(uint32_t threads);
  ~RowPool();
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  uint32_t Threads() const { return threads_; }

  // work(row, context) for every row 0 .. rows - 1. While another caller
  // runs the pool, this one does its rows alone.
  void Run(uint32_t rows, void (*work)(uint32_t row, const void* context), const void* context);

 private:
  void Start();
  void Helper();
  // Takes rows of the current call until none is left.
  void TakeRows();

  const uint32_t threads_;
  std::mutex busy_;  // held by the caller running the pool
  std::vector<std::thread> helpers_;

  // The current call, guarded by lock_.
  std::mutex lock_;
  std::condition_variable wake_;   // helpers: a call began, or stop
  std::condition_variable done_;   // caller: every row finished
  uint64_t generation_ = 0;        // calls begun
  bool stop_ = false;
  void (*work_)(uint32_t, const void*) = nullptr;
  const void* context_ = nullptr;
  uint32_t rows_ = 0;
  uint32_t next_ = 0;      // the next row to hand out
  uint32_t finished_ = 0;  // rows done
};

}  // namespace venc
