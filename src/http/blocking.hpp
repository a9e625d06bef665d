#pragma once
// The hand-over of blocking work (anything that may wait on the disk) from a
// network thread to the pool of blocking workers, and back.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace sendarbor::http {

// Runs f on a worker of pool and resumes the calling coroutine on its own
// executor (a connection's strand) with f's result; an exception thrown by f
// is thrown again there. One hand-over each way. While f runs, the calling
// executor counts as having work, so its threads do not run out of it.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> RunBlocking(boost::asio::thread_pool& pool, F f) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    co_await RunBlocking(pool, [&f] {
      f();
      return true;
    });
  } else {
    std::optional<R> result = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                             void(std::exception_ptr, std::optional<R>)>(
        [&pool, &f](auto handler) {
          auto home = asio::get_associated_executor(handler);
          auto work = asio::make_work_guard(home);
          asio::post(pool, [&f, handler = std::move(handler), work = std::move(work)]() mutable {
            std::exception_ptr fault;
            std::optional<R> value;
            try {
              value.emplace(f());
            } catch (...) {
              fault = std::current_exception();
            }
            auto home = work.get_executor();
            asio::dispatch(home, [handler = std::move(handler), fault, value = std::move(value)]() mutable {
              std::move(handler)(fault, std::move(value));
            });
            work.reset();
          });
        },
        asio::use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace sendarbor::http
