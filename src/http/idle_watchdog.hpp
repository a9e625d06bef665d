#pragma once
// The idle time-out of one connection. Each wait on the client (for bytes to
// read, or for room to write) has a deadline; when it passes with nothing
// moved, the watchdog ends the wait. While the server waits to write, a
// client that keeps taking bytes is not idle even if the socket has not
// become writable: a full socket wakes only once a good part of its send
// queue has gone, so the queue itself is watched.
#include "http/socket_handle.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace sendarbor::http {

class IdleWatchdog : public std::enable_shared_from_this<IdleWatchdog> {
 public:
  using Clock = std::chrono::steady_clock;

  // executor: the connection's strand, where every call is made and the
  // watchdog fires. socket: whose send queue shows progress. interrupt: ends
  // the wait in progress (cancels the socket's operations).
  IdleWatchdog(boost::asio::any_io_executor executor, SocketHandle socket, Clock::duration idle,
               std::function<void()> interrupt);

  // The deadline of a wait that starts now and is idle-limited.
  Clock::time_point IdleDeadline() const { return Clock::now() + idle_; }

  // A wait on the client starts; it times out at deadline unless it ends
  // first (toWrite: it waits for room in the send queue, whose shrinking
  // moves the deadline on by the idle time).
  void BeginWait(Clock::time_point deadline, bool toWrite);
  void EndWait() { waiting_ = false; }

  // A wait was ended by the time-out; every later wait fails at once.
  bool TimedOut() const { return timedOut_; }

  // The connection has ended: the watchdog never fires again.
  void Stop();

 private:
  void Arm(Clock::time_point at);
  void OnTimer();

  boost::asio::steady_timer timer_;
  const SocketHandle socket_;
  const Clock::duration idle_;
  std::function<void()> interrupt_;
  bool armed_ = false;
  bool waiting_ = false;
  bool waitingToWrite_ = false;
  long long unsent_ = -1;         // the send queue when last seen
  Clock::time_point deadline_{};  // when the wait in progress times out
  bool timedOut_ = false;
  bool stopped_ = false;
};

}  // namespace sendarbor::http
