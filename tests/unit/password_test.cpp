// Credentials as clients send them, and the per-address record of wrong
// passwords: free mistakes, a growing delay, a fresh window, a bounded table.
#include "middleware/failed_attempts.hpp"
#include "middleware/password.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sendarbor::middleware {
namespace {

TEST(BasicPassword, ReadsThePasswordOfBasicCredentials) {
  struct Case {
    const char* header;
    std::optional<std::string> password;
  };
  const Case cases[] = {
      {"Basic dXNlcjpzZWNyZXQ=", "secret"},              // user:secret
      {"basic   dXNlcjpzZWNyZXQ=  ", "secret"},          // any case, spaces around
      {"Basic OnNlY3JldA==", "secret"},                  // empty user name
      {"Basic dTphOmI=", "a:b"},                         // the password may hold a colon
      {"Basic dTo=", ""},                                // empty password
      {"Basic w7w6w7w=", "\xC3\xBC"},                    // UTF-8 on both sides
      {"Basic bm9jb2xvbg==", std::nullopt},              // "nocolon"
      {"Basic dXNlcjpzZWNyZXQ", std::nullopt},           // cut padding
      {"Basic ####", std::nullopt},                      // not base64
      {"Basic", std::nullopt},
      {"Bearer dXNlcjpzZWNyZXQ=", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(BasicPassword(c.header), c.password);
  }
}

TEST(SamePassword, ComparesWholeTexts) {
  EXPECT_TRUE(SamePassword("secret", "secret"));
  EXPECT_FALSE(SamePassword("secret", "secreT"));
  EXPECT_FALSE(SamePassword("secret", "secret2"));
  EXPECT_FALSE(SamePassword("", "secret"));
  EXPECT_TRUE(SamePassword(std::string("a\0b", 3), std::string("a\0b", 3)));
  EXPECT_FALSE(SamePassword(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(FailedAttempts, DelaysGrowAfterTheFreeMistakesUpToTheCap) {
  using std::chrono::milliseconds;
  FailedAttempts failures;
  const auto start = FailedAttempts::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < FailedAttempts::kFree; ++i) EXPECT_EQ(failures.Fail("10.0.0.1", start), milliseconds(0));
  EXPECT_EQ(failures.Fail("10.0.0.1", start), milliseconds(250));
  EXPECT_EQ(failures.Fail("10.0.0.1", start), milliseconds(500));
  EXPECT_EQ(failures.Delay("10.0.0.1", start), milliseconds(500));
  for (int i = 0; i < 40; ++i) failures.Fail("10.0.0.1", start);
  EXPECT_EQ(failures.Delay("10.0.0.1", start), FailedAttempts::kMaxDelay);
  // Other addresses are not slowed, and a new window starts afresh.
  EXPECT_EQ(failures.Fail("10.0.0.2", start), milliseconds(0));
  const auto later = start + FailedAttempts::kWindow + std::chrono::seconds(1);
  EXPECT_EQ(failures.Delay("10.0.0.1", later), milliseconds(0));
  EXPECT_EQ(failures.Fail("10.0.0.1", later), milliseconds(0));
}

TEST(FailedAttempts, TheTableStaysBoundedAndForgetsTheOldestFirst) {
  FailedAttempts failures(3);
  const auto now = FailedAttempts::Clock::now();
  for (int i = 0; i < 10; ++i) failures.Fail("busy", now);
  for (int i = 0; i < 1000; ++i) {
    failures.Fail("a" + std::to_string(i), now);
    failures.Fail("busy", now);  // failing again keeps it among the newest
  }
  EXPECT_EQ(failures.Size(), 3u);
  EXPECT_EQ(failures.Delay("busy", now), FailedAttempts::kMaxDelay);
  EXPECT_EQ(failures.Delay("a0", now), std::chrono::milliseconds(0));
}

}  // namespace
}  // namespace sendarbor::middleware
