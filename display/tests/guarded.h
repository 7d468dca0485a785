// Buffers of an exact size with an inaccessible page right after their last
// byte (or right before their first), so that a conversion that reaches one
// byte outside them stops the test.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace disptest {

class Guarded {
 public:
  enum Side { kAfter, kBefore };
  Guarded(size_t size, Side side, uint8_t fill) : size_(size) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t body = (size + page - 1) / page * page;
    length_ = body + page;
    void* m = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
    map_ = static_cast<uint8_t*>(m);
    if (side == kAfter) {
      mprotect(map_ + body, page, PROT_NONE);
      data_ = map_ + body - size;
    } else {
      mprotect(map_, page, PROT_NONE);
      data_ = map_ + page;
    }
    std::memset(data_, fill, size);
  }
  ~Guarded() { munmap(map_, length_); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* map_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0, length_ = 0;
};

}  // namespace disptest
