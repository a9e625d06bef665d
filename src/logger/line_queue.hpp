#pragma once
// The bounded queue between those who log and the one thread that writes:
// a caller hands over a finished line and goes on, the writer thread alone
// waits for the output.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sendarbor::logger {

class LineQueue {
 public:
  // Where the lines go; called on the writer thread only, each time with one
  // or more whole lines.
  using Sink = std::function<void(std::string_view lines)>;
  // The line that reports count lines dropped for want of room.
  using DropNotice = std::function<std::string(std::uint64_t count)>;

  // Starts the writer thread. At most byteLimit bytes of lines wait at once
  // (the batch being written comes on top, up to as much again).
  LineQueue(std::size_t byteLimit, Sink sink, DropNotice notice);
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;
  // Writes what is queued, then ends the writer thread.
  ~LineQueue();

  // Queues one whole line (with its line feed) and returns at once, never
  // waiting for the sink. Without room for it the line is dropped, counted
  // and false returned; once room is back, the writer writes the notice for
  // the dropped lines right after the lines queued before them. Lines that
  // one thread queues are written in the order it queued them.
  bool Push(std::string line);
  // Queues line even beyond the limit: for the few lines that must not be
  // lost (the start line).
  void PushAlways(std::string line);
  // Waits until every line queued before the call, and the notice of every
  // line dropped before it, has been handed to the sink.
  void Flush();

 private:
  // A queued line and the count of lines dropped just before it.
  struct Entry {
    std::string line;
    std::uint64_t droppedBefore = 0;
  };

  // Queues line with mutex_ held by lock, and releases it.
  void Enqueue(std::unique_lock<std::mutex>& lock, std::string line);
  void Run();

  const std::size_t byteLimit_;
  const Sink sink_;
  const DropNotice notice_;

  std::mutex mutex_;
  std::condition_variable work_;  // the writer waits here for lines
  std::condition_variable done_;  // Flush waits here for the writer
  std::vector<Entry> lines_;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
  // Counts every line queued and every drop notice owed; the writer has
  // handed over everything up to written_.
  std::uint64_t sequence_ = 0;
  std::uint64_t written_ = 0;
  bool stop_ = false;
  std::thread writer_;
};

}  // namespace sendarbor::logger
