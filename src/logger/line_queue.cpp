#include "logger/line_queue.hpp"

#include <utility>

namespace sendarbor::logger {
namespace {

// The most bytes of lines handed to the sink at once: what a pipe takes in
// one piece, so that a line as short as that never mixes with the output of
// another program writing to the same pipe. A longer line goes alone.
constexpr std::size_t kChunkBytes = 4096;

}  // namespace

LineQueue::LineQueue(std::size_t byteLimit, Sink sink, DropNotice notice)
    : byteLimit_(byteLimit), sink_(std::move(sink)), notice_(std::move(notice)), writer_([this] { Run(); }) {}

LineQueue::~LineQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_one();
  writer_.join();
}

bool LineQueue::Push(std::string line) {
  std::unique_lock lock(mutex_);
  if (bytes_ + line.size() > byteLimit_) {
    // The first drop owes a notice: it takes a place in the sequence, so
    // that Flush waits for it, and wakes the writer should it sleep.
    if (dropped_++ == 0) {
      ++sequence_;
      lock.unlock();
      work_.notify_one();
    }
    return false;
  }
  Enqueue(lock, std::move(line));
  return true;
}

void LineQueue::PushAlways(std::string line) {
  std::unique_lock lock(mutex_);
  Enqueue(lock, std::move(line));
}

void LineQueue::Flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = sequence_;
  done_.wait(lock, [&] { return written_ >= target; });
}

void LineQueue::Enqueue(std::unique_lock<std::mutex>& lock, std::string line) {
  // Lines dropped since the last one queued are reported right before it.
  const bool wake = lines_.empty();
  bytes_ += line.size();
  lines_.push_back(Entry{std::move(line), std::exchange(dropped_, 0)});
  ++sequence_;
  lock.unlock();
  // The writer sleeps only while the queue is empty and no notice is owed.
  if (wake) work_.notify_one();
}

void LineQueue::Run() {
  std::vector<Entry> batch;
  std::string chunk;
  chunk.reserve(kChunkBytes);
  auto add = [&](const std::string& line) {
    if (!chunk.empty() && chunk.size() + line.size() > kChunkBytes) {
      sink_(chunk);
      chunk.clear();
    }
    chunk += line;
  };
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !lines_.empty() || dropped_ > 0; });
    if (lines_.empty() && dropped_ == 0) return;  // stopped, and nothing is left
    // Take everything queued; the callers fill an empty queue meanwhile.
    batch.swap(lines_);
    bytes_ = 0;
    const std::uint64_t droppedAfter = std::exchange(dropped_, 0);
    const std::uint64_t upTo = sequence_;
    lock.unlock();

    for (const Entry& entry : batch) {
      if (entry.droppedBefore > 0) add(notice_(entry.droppedBefore));
      add(entry.line);
    }
    if (droppedAfter > 0) add(notice_(droppedAfter));
    if (!chunk.empty()) sink_(chunk);
    chunk.clear();
    batch.clear();

    lock.lock();
    written_ = upTo;
    done_.notify_all();
  }
}

}  // namespace sendarbor::logger
