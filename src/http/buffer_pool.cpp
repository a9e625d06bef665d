/*
 * Lends fixed-size buffers from a free list guarded by a mutex. ReadBuffer keeps its unparsed
 * bytes either in a borrowed large buffer or in a small heap copy of exactly their size. Space
 * borrows a buffer and Release gives it back, while Data, Consume and Commit work on whichever
 * store holds the bytes.
 */
#include "http/buffer_pool.hpp"

#include <cstring>
#include <string_view>

namespace sendarbor::http {

std::unique_ptr<char[]> BufferPool::Take() {
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      auto buffer = std::move(free_.back());
      free_.pop_back();
      return buffer;
    }
  }
  // The allocation happens outside the lock. Its contents start uninitialised, because only
  // committed bytes are ever read.
  return std::make_unique_for_overwrite<char[]>(size_);
}

void BufferPool::Give(std::unique_ptr<char[]> buffer) {
  if (!buffer) return;
  std::lock_guard lock(mutex_);
  // Past keep_ returned buffers, the buffer is not stored and is freed when the argument goes out
  // of scope.
  if (free_.size() < keep_) free_.push_back(std::move(buffer));
}

std::string_view ReadBuffer::Data() const {
  if (big_) return std::string_view(big_.get() + begin_, end_ - begin_);
  return std::string_view(small_.get(), smallSize_);
}

void ReadBuffer::Consume(std::size_t n) {
  if (big_) {
    begin_ += n;
    // Resetting to zero once everything is parsed lets the next read use the whole buffer without
    // a move.
    if (begin_ == end_) begin_ = end_ = 0;
    return;
  }
  // Rare: parsing without a large buffer (a head that arrived while waiting).
  std::memmove(small_.get(), small_.get() + n, smallSize_ - n);
  smallSize_ -= n;
}

char* ReadBuffer::Space(std::size_t& length) {
  if (!big_) {
    big_ = pool_.Take();
    begin_ = 0;
    end_ = smallSize_;
    if (smallSize_ > 0) std::memcpy(big_.get(), small_.get(), smallSize_);
    small_.reset();
    smallSize_ = 0;
  } else if (end_ == pool_.Size() && begin_ > 0) {
    std::memmove(big_.get(), big_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // This is zero when the unparsed bytes fill the whole buffer; ReadStep then reports
  // no_buffer_space.
  length = pool_.Size() - end_;
  return big_.get() + end_;
}

void ReadBuffer::Commit(std::size_t n) { end_ += n; }

void ReadBuffer::Release() {
  if (!big_) return;
  smallSize_ = end_ - begin_;
  // With no unparsed bytes nothing is allocated, and small_ stays empty because Space already
  // reset it.
  if (smallSize_ > 0) {
    small_ = std::make_unique_for_overwrite<char[]>(smallSize_);
    std::memcpy(small_.get(), big_.get() + begin_, smallSize_);
  }
  begin_ = end_ = 0;
  pool_.Give(std::move(big_));
}

}  // namespace sendarbor::http
