#pragma once
// Wrong passwords, counted per client address: after a few in a minute, each
// further answer to that address is held back a little longer, up to a cap,
// so that guessing takes years while a user who mistypes waits not at all.
// The table has a fixed size: however many addresses try, the oldest ones
// give way.
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sendarbor::middleware {

class FailedAttempts {
 public:
  using Clock = std::chrono::steady_clock;
  // Failures within this window count together.
  static constexpr auto kWindow = std::chrono::minutes(1);
  // So many failures in the window cost nothing.
  static constexpr int kFree = 5;
  // The first delay, doubled with each further failure, up to the cap.
  static constexpr auto kFirstDelay = std::chrono::milliseconds(250);
  static constexpr auto kMaxDelay = std::chrono::seconds(10);

  explicit FailedAttempts(std::size_t capacity = 10000) : capacity_(capacity) {}

  // Records a failure of address at now; returns how long its answer is to
  // be held back.
  std::chrono::milliseconds Fail(std::string_view address, Clock::time_point now = Clock::now());
  // How long an answer to address is held back now, without counting a failure.
  std::chrono::milliseconds Delay(std::string_view address, Clock::time_point now = Clock::now());

  std::size_t Size() const;

 private:
  struct Entry {
    int count = 0;
    Clock::time_point windowStart;
    std::list<std::string>::iterator age;  // its place in ages_
  };
  static std::chrono::milliseconds DelayFor(int count);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> ages_;  // most recently failed first
};

// The process-wide record of wrong passwords.
FailedAttempts& PasswordFailures();

}  // namespace sendarbor::middleware
