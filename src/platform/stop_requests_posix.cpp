/*
 * Listens for SIGINT and SIGTERM through an asio signal_set on the given executor. Each AsyncWait
 * is one async_wait, and Cancel ends the wait in progress.
 */
#include "platform/stop_requests.hpp"

#include <boost/asio/signal_set.hpp>

#include <csignal>

namespace sendarbor::platform {

struct StopRequests::Impl {
  explicit Impl(const boost::asio::any_io_executor& executor) : signals(executor, SIGINT, SIGTERM) {}
  boost::asio::signal_set signals;
};

StopRequests::StopRequests(const boost::asio::any_io_executor& executor) : impl_(std::make_unique<Impl>(executor)) {}

StopRequests::~StopRequests() = default;

void StopRequests::AsyncWait(Handler handler) {
  impl_->signals.async_wait([handler = std::move(handler)](boost::system::error_code ec, int signal) {
    // Any number other than SIGINT is named SIGTERM, the only other signal in the set.
    handler(ec, signal == SIGINT ? "SIGINT" : "SIGTERM");
  });
}

void StopRequests::Cancel() {
  boost::system::error_code ec;
  // The error_code overload keeps cancel from throwing.
  impl_->signals.cancel(ec);
}

}  // namespace sendarbor::platform
