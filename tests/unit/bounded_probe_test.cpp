// The bounded check behind /healthz: a probe that answers passes its answer
// through; one that hangs costs each caller at most the limit, later callers
// nothing, and never a second thread; callers that meet a run in flight
// share it.
#include "utility/bounded_probe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sendarbor::utility {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 300ms;

// A probe that counts its runs and holds each until the gate opens (or, once
// opened, passes at once), then answers with `answer`.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> runs{0};
  Result<void> answer;

  BoundedProbe::Probe Probe() {
    return [this]() -> Result<void> {
      ++runs;
      std::unique_lock lock(mutex);
      opened.wait(lock, [this] { return open; });
      return answer;
    };
  }
  void Open() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

// Runs probe.Run() from `callers` threads at once; their answers and how long each took.
struct Calls {
  std::vector<Result<void>> answers;
  std::vector<Clock::duration> took;
};
Calls RunFromThreads(BoundedProbe& probe, int callers) {
  Calls calls;
  calls.answers.resize(callers);
  calls.took.resize(callers);
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] {
      const auto start = Clock::now();
      calls.answers[i] = probe.Run();
      calls.took[i] = Clock::now() - start;
    });
  }
  for (auto& t : threads) t.join();
  return calls;
}

bool TimedOut(const Result<void>& r) { return !r && r.error().Code() == std::errc::timed_out; }

TEST(BoundedProbe, AnswersPassThroughAndEachCallRunsAfresh) {
  struct Case {
    const char* name;
    Result<void> answer;
  };
  const Case cases[] = {
      {"success", {}},
      {"failure", Error::FromErrno(ENOTCONN, "open", "uploads/public")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    gate.answer = c.answer;
    gate.Open();
    BoundedProbe probe(gate.Probe(), kLimit);
    for (int i = 1; i <= 3; ++i) {
      Result<void> got = probe.Run();
      EXPECT_EQ(got.has_value(), c.answer.has_value());
      if (!got) EXPECT_EQ(got.error().Text(), "open uploads/public: Transport endpoint is not connected");
      EXPECT_EQ(gate.runs.load(), i);
    }
  }
}

TEST(BoundedProbe, HungRunCostsTheLimitOnceThenNothingAndNoFurtherThread) {
  static Gate gate;  // outlives the runs that outlive the test
  BoundedProbe probe(gate.Probe(), kLimit);
  const auto start = Clock::now();
  Result<void> first = probe.Run();
  const auto firstTook = Clock::now() - start;
  ASSERT_TRUE(TimedOut(first));
  EXPECT_EQ(first.error().Text(), "timed out after 300 ms");
  EXPECT_GE(firstTook, kLimit);
  EXPECT_LT(firstTook, kLimit + 500ms);

  // The run still hangs: callers answer at once and start nothing new.
  Calls later = RunFromThreads(probe, 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_TRUE(TimedOut(later.answers[i]));
    EXPECT_LT(later.took[i], 100ms);
  }
  EXPECT_EQ(gate.runs.load(), 1);

  // Once the mount answers again, so do the calls: the first may still
  // meet the old run as it ends, the next runs afresh.
  gate.Open();
  Result<void> again;
  for (int i = 0; i < 50 && !(again = probe.Run()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(again);
  const int runs = gate.runs.load();
  EXPECT_LE(runs, 2);
  EXPECT_TRUE(probe.Run());
  EXPECT_EQ(gate.runs.load(), runs + 1);
}

TEST(BoundedProbe, CallersThatMeetARunInFlightShareIt) {
  static Gate gate;  // outlives the runs that outlive the test
  BoundedProbe probe(gate.Probe(), 5s);
  std::thread opener([&] {
    // Every caller has come by then and waits on the one run.
    while (gate.runs.load() == 0) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);
    gate.Open();
  });
  Calls calls = RunFromThreads(probe, 8);
  opener.join();
  for (const auto& answer : calls.answers) EXPECT_TRUE(answer);
  EXPECT_EQ(gate.runs.load(), 1);
}

TEST(BoundedProbe, DestroyedWhileARunHangsReturnsAtOnce) {
  // The run's thread outlives the probe and may still be returning the
  // gate's answer when the test ends: the gate lives as long as the program.
  static Gate gate;
  auto probe = std::make_unique<BoundedProbe>(gate.Probe(), 50ms);
  EXPECT_TRUE(TimedOut(probe->Run()));
  const auto start = Clock::now();
  probe.reset();
  EXPECT_LT(Clock::now() - start, 100ms);
  // The thread ends after the run it waits in.
  gate.Open();
}

}  // namespace
}  // namespace sendarbor::utility
