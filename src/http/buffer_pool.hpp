#pragma once
// Large read buffers shared by all connections. A connection borrows one
// only while bytes flow and gives it back before it waits on its client, so
// a thousand stalled or idle connections hold no large buffer at all.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace sendarbor::http {

class BufferPool {
 public:
  // size: bytes of each buffer; keep: how many returned buffers are kept for
  // reuse (the rest are freed).
  BufferPool(std::size_t size, std::size_t keep) : size_(size), keep_(keep) {}

  std::size_t Size() const { return size_; }
  std::unique_ptr<char[]> Take();
  void Give(std::unique_ptr<char[]> buffer);

 private:
  const std::size_t size_;
  const std::size_t keep_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<char[]>> free_;
};

// The bytes a connection has read and not yet parsed: in a borrowed large
// buffer while data flows, in a small copy of their own while it waits.
class ReadBuffer {
 public:
  explicit ReadBuffer(BufferPool& pool) : pool_(pool) {}
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() { Release(); }

  // The unparsed bytes.
  std::string_view Data() const;
  // Drops the first n unparsed bytes.
  void Consume(std::size_t n);
  // Free space after the unparsed bytes, borrowing a large buffer first; may
  // move the unparsed bytes, so views into Data() end here.
  char* Space(std::size_t& length);
  // n bytes were read into Space().
  void Commit(std::size_t n);
  // Gives the large buffer back, keeping the unparsed bytes in a small copy.
  void Release();

 private:
  BufferPool& pool_;
  std::unique_ptr<char[]> big_;
  std::size_t begin_ = 0, end_ = 0;  // unparsed bytes in big_
  std::unique_ptr<char[]> small_;
  std::size_t smallSize_ = 0;  // unparsed bytes in small_ while big_ is not held
};

}  // namespace sendarbor::http
