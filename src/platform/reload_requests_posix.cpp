/*
 * Listens for SIGHUP through an asio signal_set on the given executor. Each AsyncWait is one
 * async_wait on the set; Cancel ends the wait in progress.
 */
#include "platform/reload_requests.hpp"

#include <boost/asio/signal_set.hpp>

#include <csignal>

namespace sendarbor::platform {

struct ReloadRequests::Impl {
  explicit Impl(const boost::asio::any_io_executor& executor) : signals(executor, SIGHUP) {}
  boost::asio::signal_set signals;
};

ReloadRequests::ReloadRequests(const boost::asio::any_io_executor& executor)
    : impl_(std::make_unique<Impl>(executor)) {}

ReloadRequests::~ReloadRequests() = default;

void ReloadRequests::AsyncWait(Handler handler) {
  // The signal number is dropped, since the set holds only SIGHUP.
  impl_->signals.async_wait([handler = std::move(handler)](boost::system::error_code ec, int) { handler(ec); });
}

void ReloadRequests::Cancel() {
  boost::system::error_code ec;
  // The error_code overload keeps cancel from throwing; the waiting handler then gets
  // operation_aborted.
  impl_->signals.cancel(ec);
}

}  // namespace sendarbor::platform
