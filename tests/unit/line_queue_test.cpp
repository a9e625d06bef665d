// The queue between the callers of the logger and its writer thread, with a
// sink that records what it is handed and can hold the writer up.
#include "logger/line_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sendarbor::logger {
namespace {

using namespace std::chrono_literals;

// What the writer hands over, call by call. While held, the writer waits in
// its next call until Release (or, so that a fault cannot hang the run,
// until ten seconds have passed, which the test then reports).
class Recorder {
 public:
  LineQueue::Sink Sink() {
    return [this](std::string_view lines) {
      std::unique_lock lock(mutex_);
      calls_.emplace_back(lines);
      if (!hold_) return;
      inside_ = true;
      changed_.notify_all();
      if (!changed_.wait_for(lock, 10s, [this] { return !hold_; })) timedOut_ = true;
      inside_ = false;
    };
  }

  void Hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  // Waits until the writer is held in the sink; false after ten seconds.
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return inside_; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    changed_.notify_all();
  }

  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::string All() {
    std::string all;
    for (const std::string& call : Calls()) all += call;
    return all;
  }
  bool TimedOut() {
    std::lock_guard lock(mutex_);
    return timedOut_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  bool hold_ = false;
  bool inside_ = false;
  bool timedOut_ = false;
};

std::string Notice(std::uint64_t count) { return "dropped " + std::to_string(count) + "\n"; }

// A line of exactly `bytes` bytes (at least 2) that starts with tag.
std::string Line(const std::string& tag, std::size_t bytes) {
  std::string line = tag;
  line.resize(bytes - 1, '.');
  return line + "\n";
}

TEST(LineQueue, OneThreadsLinesArriveInOrder) {
  Recorder sink;
  std::string expected;
  {
    LineQueue queue(std::size_t{64} << 20, sink.Sink(), Notice);
    for (int i = 0; i < 5000; ++i) {
      std::string line = "line " + std::to_string(i) + "\n";
      expected += line;
      ASSERT_TRUE(queue.Push(line));
    }
    queue.Flush();
    EXPECT_EQ(sink.All(), expected);
  }
  EXPECT_EQ(sink.All(), expected) << "nothing more after the flush";
}

TEST(LineQueue, LinesFromManyThreadsStayWholeAndInTheirThreadsOrder) {
  constexpr int kThreads = 8, kLines = 1000;
  Recorder sink;
  LineQueue queue(std::size_t{64} << 20, sink.Sink(), Notice);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&queue, t] {
      // Short lines, and now and then one longer than a pipe takes at once.
      for (int i = 0; i < kLines; ++i) {
        const std::size_t bytes = i % 97 == 0 ? 5000 : 20 + (i * 7 + t) % 150;
        queue.Push(Line(std::to_string(t) + " " + std::to_string(i) + " ", bytes));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  queue.Flush();

  std::vector<int> next(kThreads, 0);
  for (const std::string& call : sink.Calls()) {
    ASSERT_FALSE(call.empty());
    ASSERT_EQ(call.back(), '\n') << "a call ends with a whole line";
    std::size_t start = 0;
    while (start < call.size()) {
      const std::size_t end = call.find('\n', start);
      const std::string line = call.substr(start, end - start);
      start = end + 1;
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "%d %d ", &t, &i), 2) << line.substr(0, 40);
      ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
      EXPECT_EQ(i, next[t]) << "thread " << t;
      const std::size_t bytes = i % 97 == 0 ? 5000 : 20 + (i * 7 + t) % 150;
      EXPECT_EQ(line.size() + 1, bytes) << "line " << t << " " << i << " whole";
      next[t] = i + 1;
    }
    // Lines are handed over at most a pipe's atomic write at a time, unless one line is longer.
    if (call.size() > 4096) EXPECT_EQ(call.find('\n'), call.size() - 1) << "a long line goes alone";
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

// Each case queues its lines while the writer is held up in the sink with
// the first line, so the queue (100 bytes) fills; then the writer goes on.
TEST(LineQueue, FullQueueDropsCountsAndReportsWhereTheGapIs) {
  struct Push {
    std::string line;
    bool queued;
  };
  struct Case {
    const char* name;
    std::vector<Push> pushes;
    std::string written;  // after "first\n"
  };
  std::vector<Push> fill;
  std::string filled;
  for (int i = 0; i < 10; ++i) {
    fill.push_back({Line("f" + std::to_string(i), 10), true});
    filled += Line("f" + std::to_string(i), 10);
  }
  std::vector<Push> overflow = fill;
  for (int i = 0; i < 5; ++i) overflow.push_back({Line("x", 10), false});
  const std::string tooLong = Line("long", 101);
  const Case cases[] = {
      {"ten lines fill it, five more are dropped", overflow, filled + Notice(5)},
      {"a line longer than the queue, between two that fit",
       {{"a\n", true}, {tooLong, false}, {"b\n", true}},
       "a\n" + Notice(1) + "b\n"},
      {"drops on both sides of a queued line are counted apart",
       {{tooLong, false}, {"a\n", true}, {tooLong, false}, {tooLong, false}},
       Notice(1) + "a\n" + Notice(2)},
      {"nothing dropped, no notice", fill, filled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder sink;
    LineQueue queue(100, sink.Sink(), Notice);
    sink.Hold();
    ASSERT_TRUE(queue.Push("first\n"));
    ASSERT_TRUE(sink.WaitHeld());
    // The writer cannot take anything now: Push must return all the same.
    for (const Push& push : c.pushes) EXPECT_EQ(queue.Push(push.line), push.queued) << push.line;
    sink.Release();
    queue.Flush();
    EXPECT_FALSE(sink.TimedOut()) << "Push waited for the held writer";
    EXPECT_EQ(sink.All(), "first\n" + c.written);
    // Room again: the next line is queued and follows.
    EXPECT_TRUE(queue.Push("after\n"));
    queue.Flush();
    EXPECT_EQ(sink.All(), "first\n" + c.written + "after\n");
  }
}

TEST(LineQueue, LinesThatMustNotBeLostPassAFullQueue) {
  Recorder sink;
  LineQueue queue(10, sink.Sink(), Notice);
  sink.Hold();
  ASSERT_TRUE(queue.Push("first\n"));
  ASSERT_TRUE(sink.WaitHeld());
  EXPECT_TRUE(queue.Push(Line("a", 10)));
  EXPECT_FALSE(queue.Push("b\n"));
  queue.PushAlways("start line\n");
  sink.Release();
  queue.Flush();
  EXPECT_EQ(sink.All(), "first\n" + Line("a", 10) + Notice(1) + "start line\n");
}

TEST(LineQueue, DestructionWritesEverythingQueued) {
  Recorder sink;
  std::string expected = "first\n";
  std::thread release;
  {
    LineQueue queue(1 << 20, sink.Sink(), Notice);
    sink.Hold();
    ASSERT_TRUE(queue.Push("first\n"));
    ASSERT_TRUE(sink.WaitHeld());
    for (int i = 0; i < 100; ++i) {
      expected += "line " + std::to_string(i) + "\n";
      ASSERT_TRUE(queue.Push("line " + std::to_string(i) + "\n"));
    }
    // The writer is still held when the queue goes.
    release = std::thread([&sink] {
      std::this_thread::sleep_for(50ms);
      sink.Release();
    });
  }
  release.join();
  EXPECT_FALSE(sink.TimedOut());
  EXPECT_EQ(sink.All(), expected);
}

}  // namespace
}  // namespace sendarbor::logger
