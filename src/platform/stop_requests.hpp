#pragma once
// The requests from outside that ask the server to stop: SIGINT and SIGTERM
// on POSIX systems; on Windows the console's control events (Ctrl-C,
// Ctrl-Break, closing the console window, logging off, shutting down).
#include <boost/asio/any_io_executor.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <string>

namespace sendarbor::platform {

class StopRequests {
 public:
  // Each request's name, as the log shows it: "SIGINT", "SIGTERM";
  // "CTRL_C_EVENT", "CTRL_BREAK_EVENT", "CTRL_CLOSE_EVENT", ...
  using Handler = std::function<void(boost::system::error_code, std::string name)>;

  // Starts listening for requests; one that comes before AsyncWait waits for it.
  explicit StopRequests(const boost::asio::any_io_executor& executor);
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;
  // Stops listening. On Windows a console that is being closed is held open
  // until then (at most as long as the system allows), so that the stop can
  // finish its work.
  ~StopRequests();

  // Calls handler once, through the executor: with the next request, or with
  // boost::asio::error::operation_aborted once Cancel is called.
  void AsyncWait(Handler handler);
  void Cancel();

  // Each system's side, defined where it is implemented.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sendarbor::platform
