#include "stream_buffer.h"

#include <cstddef>

namespace qzs {

namespace {
// Written bytes and finished units are dropped in batches of at least this
// much (and at least half of what is kept), so each moves a bounded number
// of times.
constexpr uint64_t kReleaseBytes = 1 << 20;
constexpr uint64_t kReleaseUnits = 4096;
}  // namespace

void StreamBuffer::Release(uint64_t offset) {
  const uint64_t drop = offset - base_;
  if (drop < kReleaseBytes || drop < bytes_.size() / 2) return;
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(drop));
  base_ = offset;
}

void StreamBuffer::ReleaseUnits(uint64_t id) {
  if (id <= unitBase_) return;
  const uint64_t drop = id - unitBase_;
  if (drop < kReleaseUnits || drop < units_.size() / 2) return;
  units_.erase(units_.begin(), units_.begin() + static_cast<ptrdiff_t>(drop));
  unitBase_ = id;
}

void SyncCarry::Keep(const uint8_t* data, size_t n) {
  const size_t total = len_ + n;
  const size_t keep = total < sizeof bytes_ ? total : sizeof bytes_;
  uint8_t tail[sizeof bytes_];
  for (size_t i = 0; i < keep; ++i) tail[i] = At(total - keep + i, data);
  for (size_t i = 0; i < keep; ++i) bytes_[i] = tail[i];
  len_ = keep;
  seen_ += n;
}

bool SyncCarry::Settle(size_t found, const uint8_t* data, size_t n, StreamBuffer& sb) {
  if (found == SIZE_MAX) {
    Keep(data, n);
    return false;
  }
  sb.skipped = seen_ - len_ + found;
  for (size_t j = found; j < len_; ++j) sb.Append(&bytes_[j], 1);
  const size_t from = found > len_ ? found - len_ : 0;
  sb.Append(data + from, n - from);
  len_ = 0;
  return true;
}

}  // namespace qzs
