#include "http/idle_watchdog.hpp"

#include "http/send_file.hpp"

#include <boost/asio/error.hpp>

namespace sendarbor::http {

IdleWatchdog::IdleWatchdog(boost::asio::any_io_executor executor, SocketHandle socket, Clock::duration idle,
                           std::function<void()> interrupt)
    : timer_(std::move(executor)), socket_(socket), idle_(idle), interrupt_(std::move(interrupt)) {}

void IdleWatchdog::BeginWait(Clock::time_point deadline, bool toWrite) {
  deadline_ = deadline;
  waiting_ = true;
  waitingToWrite_ = toWrite;
  if (toWrite) unsent_ = UnsentBytes(socket_);
  // A timer set for a later time is moved forward; one set earlier fires,
  // finds the deadline ahead and sets itself again.
  if (!armed_ || timer_.expiry() > deadline) Arm(deadline);
}

void IdleWatchdog::Stop() {
  stopped_ = true;
  timer_.cancel();
}

void IdleWatchdog::Arm(Clock::time_point at) {
  armed_ = true;
  timer_.expires_at(at);
  // The handler keeps the watchdog alive until it has run.
  timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec == boost::asio::error::operation_aborted) return;  // set again, or stopped
    self->OnTimer();
  });
}

void IdleWatchdog::OnTimer() {
  armed_ = false;
  if (stopped_ || !waiting_) return;  // the next wait sets it again
  if (Clock::now() >= deadline_) {
    long long unsent = waitingToWrite_ ? UnsentBytes(socket_) : -1;
    if (unsent >= 0 && unsent < unsent_) {
      // The client took bytes since the last look: not idle.
      unsent_ = unsent;
      deadline_ = IdleDeadline();
    } else {
      timedOut_ = true;
      interrupt_();
      return;
    }
  }
  Arm(deadline_);
}

}  // namespace sendarbor::http
