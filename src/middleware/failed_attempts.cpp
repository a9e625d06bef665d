/*
 * Keeps failure counts per address in a map bounded by capacity_. A list orders the addresses by
 * their latest failure, so the least recent one is evicted first. Each entry holds its list
 * iterator, so a repeat failure moves it to the front in constant time. One mutex guards both.
 */
#include "middleware/failed_attempts.hpp"

#include <algorithm>

namespace sendarbor::middleware {

std::chrono::milliseconds FailedAttempts::DelayFor(int count) {
  if (count <= kFree) return std::chrono::milliseconds(0);
  // With kFree 5, the 6th failure gives 250 ms, the 7th 500 ms and the 11th 8 s. From the 12th the
  // 16 s product is cut to the 10 s cap. The limit of 16 keeps the shift within int.
  const int doublings = std::min(count - kFree - 1, 16);
  return std::min<std::chrono::milliseconds>(kFirstDelay * (1 << doublings), kMaxDelay);
}

std::chrono::milliseconds FailedAttempts::Fail(std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(address));
  if (it == entries_.end()) {
    if (entries_.size() >= capacity_) {
      entries_.erase(ages_.back());
      ages_.pop_back();
    }
    ages_.emplace_front(address);
    it = entries_.emplace(std::string(address), Entry{0, now, ages_.begin()}).first;
  } else {
    ages_.splice(ages_.begin(), ages_, it->second.age);
  }
  Entry& e = it->second;
  // A failure after the window has passed starts a new count of one.
  if (now - e.windowStart > kWindow) {
    e.count = 0;
    e.windowStart = now;
  }
  ++e.count;
  return DelayFor(e.count);
}

std::chrono::milliseconds FailedAttempts::Delay(std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(address));
  if (it == entries_.end() || now - it->second.windowStart > kWindow) return std::chrono::milliseconds(0);
  return DelayFor(it->second.count);
}

std::size_t FailedAttempts::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

FailedAttempts& PasswordFailures() {
  static FailedAttempts failures;
  return failures;
}

}  // namespace sendarbor::middleware
