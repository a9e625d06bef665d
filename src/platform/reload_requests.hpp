#pragma once
// The request from outside to read the settings files again: SIGHUP on
// POSIX systems. Windows has no such signal: there the files are only
// watched for changes.
#include <boost/asio/any_io_executor.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>

namespace sendarbor::platform {

class ReloadRequests {
 public:
  using Handler = std::function<void(boost::system::error_code)>;

  explicit ReloadRequests(const boost::asio::any_io_executor& executor);
  ReloadRequests(const ReloadRequests&) = delete;
  ReloadRequests& operator=(const ReloadRequests&) = delete;
  ~ReloadRequests();

  // Calls handler once, through the executor: with the next request, or
  // with boost::asio::error::operation_aborted once Cancel is called.
  void AsyncWait(Handler handler);
  void Cancel();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sendarbor::platform
