#include "platform/stop_requests.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace sendarbor::platform {

struct StopRequests::Impl {
  explicit Impl(const boost::asio::any_io_executor& e) : executor(e) {}

  // Called with the lock held.
  void Deliver(std::string name) {
    if (!waiting) {
      pending.push_back(std::move(name));
      return;
    }
    Handler handler = std::move(waiting);
    waiting = nullptr;
    boost::asio::post(executor, [handler = std::move(handler), name = std::move(name)] { handler({}, name); });
  }

  boost::asio::any_io_executor executor;
  std::deque<std::string> pending;
  Handler waiting;
};

namespace {

// The console calls its control handler on a thread of its own, so the
// handler and the server meet under this lock.
struct Shared {
  std::mutex mutex;
  std::condition_variable released;
  StopRequests::Impl* current = nullptr;
};

Shared& shared() {
  static Shared s;
  return s;
}

const char* EventName(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT: return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT: return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT: return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT: return "CTRL_SHUTDOWN_EVENT";
    default: return "CTRL_EVENT";
  }
}

BOOL WINAPI OnControl(DWORD event) {
  Shared& s = shared();
  std::unique_lock lock(s.mutex);
  if (s.current == nullptr) return FALSE;  // not serving: the default handler ends the process
  s.current->Deliver(EventName(event));
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process once this returns (or when its patience
    // runs out): hold it until the stop is done.
    s.released.wait(lock, [&s] { return s.current == nullptr; });
  }
  return TRUE;
}

}  // namespace

StopRequests::StopRequests(const boost::asio::any_io_executor& executor) : impl_(std::make_unique<Impl>(executor)) {
  {
    std::lock_guard lock(shared().mutex);
    shared().current = impl_.get();
  }
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

StopRequests::~StopRequests() {
  ::SetConsoleCtrlHandler(OnControl, FALSE);
  Shared& s = shared();
  std::lock_guard lock(s.mutex);
  if (s.current == impl_.get()) s.current = nullptr;
  s.released.notify_all();
}

void StopRequests::AsyncWait(Handler handler) {
  std::lock_guard lock(shared().mutex);
  if (!impl_->pending.empty()) {
    std::string name = std::move(impl_->pending.front());
    impl_->pending.pop_front();
    boost::asio::post(impl_->executor, [handler = std::move(handler), name = std::move(name)] { handler({}, name); });
    return;
  }
  impl_->waiting = std::move(handler);
}

void StopRequests::Cancel() {
  std::lock_guard lock(shared().mutex);
  if (!impl_->waiting) return;
  Handler handler = std::move(impl_->waiting);
  impl_->waiting = nullptr;
  boost::asio::post(impl_->executor,
                    [handler = std::move(handler)] { handler(boost::asio::error::operation_aborted, std::string()); });
}

}  // namespace sendarbor::platform
