// Where the splitter's bytes come from: a file read in bounded pieces at
// any offset, or bytes in memory (tests and the fuzz target), behind one
// small interface; and a window over it that keeps the bytes last asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::splitter {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Copies up to `n` bytes from `offset` into `out`; answers how many were
  // copied (fewer only at the end or on a read failure).
  virtual size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) = 0;
};

// A file opened for reading; null when it cannot be opened.
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path);
// Bytes in memory, not copied: they must outlive the source.
std::unique_ptr<ByteSource> MemorySource(const uint8_t* data, size_t size);

// A window of at most kWindowBytes over a source.
class ByteWindow {
 public:
  static constexpr size_t kWindowBytes = 1 << 20;

  explicit ByteWindow(ByteSource* source) : source_(source), size_(source->Size()) {}
  uint64_t size() const { return size_; }
  // The bytes from `offset` on, at least min(n, what the source has past
  // `offset`) of them (n at most kWindowBytes); *got receives how many
  // follow in the window.
  const uint8_t* At(uint64_t offset, size_t n, size_t* got);

 private:
  ByteSource* source_;
  uint64_t size_;
  std::vector<uint8_t> bytes_;
  uint64_t start_ = 0;
};

}  // namespace orv::splitter
