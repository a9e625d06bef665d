// The thread rule, enforced: in a debug build a blocking call made on a
// network thread stops the program and names the call.
#include "platform/thread_rule.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace sendarbor::platform {
namespace {

TEST(ThreadRuleTest, OnlyMarkedThreadsAreNetworkThreads) {
  bool marked = false;
  bool other = true;
  std::thread network([&] {
    MarkNetworkThread();
    marked = OnNetworkThread();
  });
  network.join();
  std::thread worker([&] { other = OnNetworkThread(); });
  worker.join();
  EXPECT_TRUE(marked);
  EXPECT_FALSE(other);
  EXPECT_FALSE(OnNetworkThread());
}

#ifndef NDEBUG
TEST(ThreadRuleDeathTest, BlockingCallOnANetworkThreadStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        MarkNetworkThread();
        AssertMayBlock("stat");
      },
      "thread rule broken: stat called on a network thread");
}

TEST(ThreadRuleTest, BlockingCallsAreFineOffTheNetworkThreads) {
  AssertMayBlock("stat");  // returns: this thread was never marked
}
#else
TEST(ThreadRuleDeathTest, BlockingCallOnANetworkThreadStopsTheProgram) {
  GTEST_SKIP() << "the rule is checked in debug builds only";
}
#endif

}  // namespace
}  // namespace sendarbor::platform
