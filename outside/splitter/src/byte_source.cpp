/*
 * Supplies the splitter's bytes from a regular file or from memory through one positioned read,
 * and keeps a movable window over either. A source holds no read position, so reads may come in
 * any order. ByteWindow::At serves a request from its buffer when it can and otherwise refills the
 * buffer starting at the offset asked for.
 */
#include "byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace orv::splitter {

namespace {

class FileSource : public ByteSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { close(fd_); }
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) override {
    size_t done = 0;
    while (done < n) {
      // pread may return less than asked, so the loop goes on until the request is filled, the
      // file ends or a read fails.
      const ssize_t r = pread(fd_, out + done, n - done, off_t(offset + done));
      if (r <= 0) break;
      done += size_t(r);
    }
    return done;
  }

 private:
  int fd_;
  uint64_t size_;
};

class Memory : public ByteSource {
 public:
  Memory(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) override {
    if (offset >= size_) return 0;
    const size_t count = size_t(std::min<uint64_t>(n, size_ - offset));
    std::memcpy(out, data_ + offset, count);
    return count;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<FileSource>(fd, uint64_t(st.st_size));
}

std::unique_ptr<ByteSource> MemorySource(const uint8_t* data, size_t size) {
  return std::make_unique<Memory>(data, size);
}

const uint8_t* ByteWindow::At(uint64_t offset, size_t n, size_t* got) {
  n = std::min(n, kWindowBytes);
  const uint64_t end = offset >= size_ ? offset : std::min<uint64_t>(size_, offset + n);
  // Refills when the request starts before the window or runs past its end. With a window over
  // bytes 0 to 1,048,575, asking for 16 bytes at 1,048,570 reloads from 1,048,570. A refill
  // overwrites the buffer, so pointers from earlier calls must not be used after it.
  if (offset < start_ || end > start_ + bytes_.size()) {
    start_ = offset;
    bytes_.resize(offset >= size_ ? 0 : size_t(std::min<uint64_t>(kWindowBytes, size_ - offset)));
    bytes_.resize(source_->ReadAt(offset, bytes_.data(), bytes_.size()));
  }
  if (offset < start_ || offset >= start_ + bytes_.size()) {
    *got = 0;
    return bytes_.data();
  }
  *got = size_t(start_ + bytes_.size() - offset);
  return bytes_.data() + (offset - start_);
}

}  // namespace orv::splitter
