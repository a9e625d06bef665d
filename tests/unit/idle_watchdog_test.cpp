// The idle watchdog on a real pair of connected sockets: a wait on which
// nothing moves ends after the idle time; a client that keeps taking bytes,
// however slowly, is never cut; a stopped watchdog never fires.
#include "http/idle_watchdog.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace sendarbor::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kIdle = 300ms;

class IdleWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Small buffers, set before the connection is made, so that the
    // server's side fills after a few kilobytes.
    tcp::acceptor acceptor(ioc_, tcp::v4());
    acceptor.set_option(asio::socket_base::receive_buffer_size(4096));
    acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor.listen();
    server_.open(tcp::v4());
    server_.set_option(asio::socket_base::send_buffer_size(16384));
    server_.connect(acceptor.local_endpoint());
    client_ = acceptor.accept();
    server_.non_blocking(true);
    watchdog_ = std::make_shared<IdleWatchdog>(ioc_.get_executor(), static_cast<SocketHandle>(server_.native_handle()),
                                               kIdle, [this] { ++interrupts_; });
  }

  void TearDown() override { watchdog_->Stop(); }

  // Writes until the server's socket takes no more.
  void FillSendQueue() {
    std::string block(4096, 'x');
    boost::system::error_code ec;
    while (!ec) server_.write_some(asio::buffer(block), ec);
    ASSERT_EQ(ec, asio::error::would_block);
  }

  asio::io_context ioc_;
  tcp::socket server_{ioc_};
  tcp::socket client_{ioc_};
  std::shared_ptr<IdleWatchdog> watchdog_;
  int interrupts_ = 0;
};

TEST_F(IdleWatchdogTest, WaitOnWhichNothingMovesEndsAfterTheIdleTime) {
  const auto start = std::chrono::steady_clock::now();
  watchdog_->BeginWait(watchdog_->IdleDeadline(), false);
  ioc_.run_for(1s);
  EXPECT_EQ(interrupts_, 1);
  EXPECT_TRUE(watchdog_->TimedOut());
  EXPECT_GE(std::chrono::steady_clock::now() - start, kIdle);
}

TEST_F(IdleWatchdogTest, ReaderThatKeepsTakingBytesIsNotIdle) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows does not tell how much of a socket's send queue the peer has taken";
#endif
  FillSendQueue();
  watchdog_->BeginWait(watchdog_->IdleDeadline(), true);
  // A client that takes a little at a time, less than the queue holds, over
  // more than two idle periods: the socket need not turn writable, yet bytes move.
  std::atomic<bool> reading{true};
  client_.non_blocking(true);
  std::thread reader([&] {
    char buf[512];
    while (reading) {
      boost::system::error_code ec;
      client_.read_some(asio::buffer(buf), ec);
      std::this_thread::sleep_for(20ms);
    }
  });
  ioc_.run_for(kIdle * 5 / 2);
  reading = false;
  reader.join();
  EXPECT_EQ(interrupts_, 0);
  EXPECT_FALSE(watchdog_->TimedOut());

  // Once the client stops taking bytes, the wait is idle.
  ioc_.restart();
  ioc_.run_for(4 * kIdle);
  EXPECT_EQ(interrupts_, 1);
  EXPECT_TRUE(watchdog_->TimedOut());
}

TEST_F(IdleWatchdogTest, EndedOrStoppedWaitsNeverFire) {
  watchdog_->BeginWait(watchdog_->IdleDeadline(), false);
  watchdog_->EndWait();
  ioc_.run_for(2 * kIdle);
  EXPECT_EQ(interrupts_, 0);

  watchdog_->BeginWait(watchdog_->IdleDeadline(), false);
  watchdog_->Stop();
  ioc_.restart();
  ioc_.run_for(2 * kIdle);
  EXPECT_EQ(interrupts_, 0);
  EXPECT_FALSE(watchdog_->TimedOut());
}

}  // namespace
}  // namespace sendarbor::http
