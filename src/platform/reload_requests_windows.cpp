/*
 * Keeps only the handler of the current wait. Nothing ever delivers a request here, so a handler
 * is called only by Cancel.
 */
#include "platform/reload_requests.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace sendarbor::platform {

// Nothing to listen to: a wait ends only when it is cancelled.
struct ReloadRequests::Impl {
  explicit Impl(const boost::asio::any_io_executor& e) : executor(e) {}
  boost::asio::any_io_executor executor;
  Handler pending;
};

ReloadRequests::ReloadRequests(const boost::asio::any_io_executor& executor)
    : impl_(std::make_unique<Impl>(executor)) {}

ReloadRequests::~ReloadRequests() = default;

// The handler is stored, not posted: it waits until Cancel.
void ReloadRequests::AsyncWait(Handler handler) { impl_->pending = std::move(handler); }

void ReloadRequests::Cancel() {
  if (!impl_->pending) return;
  // The handler is moved into the posted call and pending is then cleared, so a second Cancel
  // finds nothing and calls no handler twice.
  boost::asio::post(impl_->executor, [handler = std::move(impl_->pending)] {
    handler(boost::asio::error::operation_aborted);
  });
  impl_->pending = nullptr;
}

}  // namespace sendarbor::platform
