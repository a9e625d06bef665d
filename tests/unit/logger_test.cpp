#include "logger/logger.hpp"
#include "support/system.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace sendarbor::logger {
namespace {

class LoggerFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::SetEnv("TZ", "UTC");
    testing::ReloadTimeZone();
  }
  void TearDown() override {
    testing::UnsetEnv("TZ");
    testing::ReloadTimeZone();
  }
};

TEST_F(LoggerFormat, RecordMembersInOrderWithEscapes) {
  TimeStamp t{1748786589, 43197700};  // 2025-06-01T14:03:09.0431977Z
  struct Case {
    const char* name;
    std::string msg;
    std::string want;
  } cases[] = {
      {"plain", "Not found", R"({"time":"2025-06-01T14:03:09.0431977Z","level":"INFO","msg":"Not found"})"},
      {"quote, backslash, line feed, tab",
       "a\"b\\c\nd\te\r",
       R"({"time":"2025-06-01T14:03:09.0431977Z","level":"INFO","msg":"a\"b\\c\nd\te\r"})"},
      {"other control characters", std::string("\x01\x1f\b", 3),
       R"({"time":"2025-06-01T14:03:09.0431977Z","level":"INFO","msg":"\u0001\u001f\u0008"})"},
      {"html stays, line separators escaped", "<a>&\u2028\u2029",
       R"({"time":"2025-06-01T14:03:09.0431977Z","level":"INFO","msg":"<a>&\u2028\u2029"})"},
      {"invalid UTF-8", "x\xff\xc3y",
       R"({"time":"2025-06-01T14:03:09.0431977Z","level":"INFO","msg":"x\ufffd\ufffdy"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatRecord(t, Level::Info, c.msg, {}), c.want + "\n");
  }
}

TEST_F(LoggerFormat, AttributesTextErrorAndNull) {
  TimeStamp t{1748786589, 0};
  std::string line =
      FormatRecord(t, Level::Error, "Server failure",
                   {{"error", sendarbor::Error::Plain("site not found")}, {"ip", "1.2.3.4:5"}, {"x", nullptr}});
  EXPECT_EQ(line, R"({"time":"2025-06-01T14:03:09Z","level":"ERROR","msg":"Server failure","error":"site not found","ip":"1.2.3.4:5","x":null})"
                  "\n");
}

TEST_F(LoggerFormat, FractionDigitsAndOffset) {
  testing::SetEnv("TZ", "XXX-02");  // two hours east of UTC
  testing::ReloadTimeZone();
  EXPECT_NE(FormatRecord({1748786589, 100000000}, Level::Info, "m", {}).find("\"2025-06-01T16:03:09.1+02:00\""),
            std::string::npos);
  EXPECT_NE(FormatRecord({1748786589, 999999999}, Level::Info, "m", {}).find("16:03:09.999999999+02:00"),
            std::string::npos);
}

TEST_F(LoggerFormat, StartLine) {
  TimeStamp t{1748786589, 43197700};
  EXPECT_EQ(FormatStartLine(t, "0.0.0.0", "5050", "1.3"),
            "time=2025-06-01T14:03:09.043Z level=INFO msg=\"Starting Application\" IP=0.0.0.0 Port=5050 Version=1.3\n");
  struct Case {
    const char* name;
    std::string value;
    std::string want;
  } cases[] = {
      {"empty", "", R"("")"},
      {"space", "a b", R"("a b")"},
      {"equals", "a=b", R"("a=b")"},
      {"quote", "a\"b", R"("a\"b")"},
      {"backslash alone stays bare", "a\\b", R"(a\b)"},
      {"control", "a\nb", R"("a\nb")"},
      {"invalid UTF-8", "a\xff", R"("a\xff")"},
      {"non-printable", "a\u00a0b", R"("a\u00a0b")"},
      {"printable non-ASCII stays bare", "été", "été"},
      {"IPv6 in brackets", "[::1]", "[::1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatStartLine(t, c.value, "5050", "1.3"),
              "time=2025-06-01T14:03:09.043Z level=INFO msg=\"Starting Application\" IP=" + c.want +
                  " Port=5050 Version=1.3\n");
  }
}

TEST_F(LoggerFormat, MillisecondsAreCutNotRounded) {
  EXPECT_NE(FormatStartLine({1748786589, 999999999}, "a", "b", "c").find("14:03:09.999Z"), std::string::npos);
}

}  // namespace
}  // namespace sendarbor::logger
