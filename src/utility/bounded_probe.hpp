#pragma once
// A check that may hang (a look at a network mount), run on a thread of its
// own and waited for a bounded time: at most one run is in flight, and every
// caller that comes while it runs shares its answer.
#include "common/error.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace sendarbor::utility {

class BoundedProbe {
 public:
  using Probe = std::function<Result<void>()>;

  // limit: how long after a run starts its callers wait for it.
  BoundedProbe(Probe probe, std::chrono::steady_clock::duration limit);
  BoundedProbe(const BoundedProbe&) = delete;
  BoundedProbe& operator=(const BoundedProbe&) = delete;
  // Returns at once, even while a run hangs: the thread ends after it.
  ~BoundedProbe();

  // Starts a run unless one is in flight, and waits until the run answers
  // or until limit has passed since it started: then fails with
  // std::errc::timed_out ("timed out after N ms"), at once for a run that
  // has hung that long already. A run that hangs for good thus costs one
  // thread, never more, and each caller at most limit. Fails also when the
  // thread cannot be made. Safe to call from many threads.
  Result<void> Run();

 private:
  struct State;
  // The probe's thread: one run each time one is asked for, until closing.
  static void Serve(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace sendarbor::utility
