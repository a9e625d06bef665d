// The hand-over to the blocking workers: the work runs on a worker, and the
// result, or the exception, comes back on the caller's strand.
#include "http/blocking.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace sendarbor::http {
namespace {

namespace asio = boost::asio;

struct Seen {
  bool ranOnWorker = false;
  bool backOnStrand = false;
  int value = 0;
  std::string fault;
  bool finished = false;
};

// Runs body on a strand of an io_context whose threads have nothing else to
// do, so that only the hand-over's own hold on them keeps them running.
template <class Body>
void RunOnStrand(Body body) {
  asio::io_context ioc;
  auto strand = asio::make_strand(ioc);
  asio::co_spawn(strand, body(strand), asio::detached);
  std::thread second([&] { ioc.run(); });
  ioc.run();
  second.join();
}

TEST(RunBlockingTest, ResultComesBackOnTheStrand) {
  asio::thread_pool pool(2);
  Seen seen;
  RunOnStrand([&](auto strand) -> asio::awaitable<void> {
    seen.value = co_await RunBlocking(pool, [&] {
      seen.ranOnWorker = pool.get_executor().running_in_this_thread();
      // Long enough that the network threads would have run dry without the hold.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return 42;
    });
    seen.backOnStrand = strand.running_in_this_thread();
    seen.finished = true;
  });
  pool.join();
  EXPECT_TRUE(seen.finished);
  EXPECT_TRUE(seen.ranOnWorker);
  EXPECT_TRUE(seen.backOnStrand);
  EXPECT_EQ(seen.value, 42);
}

TEST(RunBlockingTest, ExceptionComesBackOnTheStrand) {
  asio::thread_pool pool(1);
  Seen seen;
  RunOnStrand([&](auto strand) -> asio::awaitable<void> {
    try {
      co_await RunBlocking(pool, []() -> void { throw std::runtime_error("disk on fire"); });
    } catch (const std::runtime_error& e) {
      seen.fault = e.what();
      seen.backOnStrand = strand.running_in_this_thread();
    }
    seen.finished = true;
  });
  pool.join();
  EXPECT_TRUE(seen.finished);
  EXPECT_EQ(seen.fault, "disk on fire");
  EXPECT_TRUE(seen.backOnStrand);
}

TEST(RunBlockingTest, MoveOnlyResultsArriveWhole) {
  asio::thread_pool pool(1);
  std::unique_ptr<std::string> got;
  RunOnStrand([&](auto) -> asio::awaitable<void> {
    got = co_await RunBlocking(pool, [] { return std::make_unique<std::string>("moved"); });
  });
  pool.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "moved");
}

}  // namespace
}  // namespace sendarbor::http
