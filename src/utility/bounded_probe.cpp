/*
 * Runs one probe call at a time on a detached thread and lets callers wait for it with a deadline.
 * Run and Serve meet through the shared State under its mutex: Run raises started and notifies,
 * Serve sees answered differ from started, runs the probe unlocked, stores the answer and sets
 * answered. The destructor only sets closing, so a hung probe keeps State alive through its
 * thread's shared_ptr.
 */
#include "utility/bounded_probe.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace sendarbor::utility {

// Shared with the probe's thread, which outlives the BoundedProbe while a
// run hangs.
struct BoundedProbe::State {
  Probe probe;
  std::chrono::steady_clock::duration limit;
  std::mutex mutex;
  std::condition_variable changed;
  bool threadMade = false;
  bool closing = false;
  // Runs asked for and runs answered: one is in flight while they differ.
  std::uint64_t started = 0;
  std::uint64_t answered = 0;
  std::chrono::steady_clock::time_point startedAt;
  Result<void> answer;
};

// Loops until closing: each wake with a pending run calls the probe once and publishes its result
// to every waiter.
void BoundedProbe::Serve(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&] { return state->closing || state->answered != state->started; });
    if (state->closing) return;
    // The lock is released while the probe runs, so callers can time out in wait_until and new
    // callers can join the run in flight.
    lock.unlock();
    Result<void> answer = state->probe();
    lock.lock();
    state->answer = std::move(answer);
    // Run starts a run only when answered equals started, so at most one is pending and this marks
    // exactly that run as answered.
    state->answered = state->started;
    state->changed.notify_all();
  }
}

BoundedProbe::BoundedProbe(Probe probe, std::chrono::steady_clock::duration limit)
    : state_(std::make_shared<State>()) {
  state_->probe = std::move(probe);
  state_->limit = limit;
}

BoundedProbe::~BoundedProbe() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->changed.notify_all();
}

Result<void> BoundedProbe::Run() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.answered == s.started) {
    // Nothing in flight: start a run, making the thread the first time.
    if (!s.threadMade) {
      try {
        // The thread holds its own copy of state_, so State outlives this object while a run
        // hangs.
        std::thread([state = state_] { Serve(state); }).detach();
      } catch (const std::system_error& e) {
        return Error(std::string("start probe: ") + e.what(), e.code());
      }
      s.threadMade = true;
    }
    ++s.started;
    s.startedAt = std::chrono::steady_clock::now();
    s.changed.notify_all();
  }
  const std::uint64_t run = s.started;
  // The deadline counts from the run's start, not this caller's arrival: with limit 2 s, a caller
  // joining 1.5 s into a run waits at most 0.5 s.
  if (!s.changed.wait_until(lock, s.startedAt + s.limit, [&] { return s.answered >= run; })) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.limit).count();
    return Error("timed out after " + std::to_string(ms) + " ms", std::make_error_code(std::errc::timed_out));
  }
  return s.answer;
}

}  // namespace sendarbor::utility
