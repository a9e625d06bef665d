#include "logger/general_log.hpp"
#include "logger/logger.hpp"
#include "support/system.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// ---- The process-wide logger ---------------------------------------------------

TEST(Logger, ManyThreadsLogWholeLinesInTheirOwnOrder) {
  constexpr int kThreads = 4, kLines = 200;
  NewLogger("info");
  std::string out;
  {
    testing::StdoutCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        const std::string thread = std::to_string(t);
        for (int i = 0; i < kLines; ++i) Info("logger test", {{"thread", thread}, {"n", std::to_string(i)}});
      });
    }
    for (std::thread& thread : threads) thread.join();
    out = capture.Text();
  }
  const std::regex record(R"re(\{"time":"[^"]+","level":"INFO","msg":"logger test","thread":"(\d)","n":"(\d+)"\})re");
  std::vector<int> next(kThreads, 0);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"logger test\"") == std::string::npos) continue;  // another test's server
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, record)) << line;
    const int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]) << line;
    next[t] = std::stoi(m[2]) + 1;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

#ifndef _WIN32
// Makes this process's standard output slow: a pipe that a thread of its own
// passes on to the real standard output a piece at a time, so that the log's
// writer falls behind. At exit, after the log's own flush (the handler is
// registered before the log's), the pipe's content then is passed on and
// what the writer still holds is lost.
void SlowStandardOutput() {
  static int passOn = -1, readEnd = -1;
  static std::atomic<bool> exiting{false};
  static std::thread reader;
  int ends[2];
  if (::pipe(ends) != 0) std::abort();
  passOn = ::dup(1);
  ::dup2(ends[1], 1);
  ::close(ends[1]);
  readEnd = ends[0];
  reader = std::thread([] {
    char buffer[4096];
    for (;;) {
      const bool last = exiting.load();
      if (last) ::fcntl(readEnd, F_SETFL, O_NONBLOCK);
      const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
      if (n <= 0) return;
      if (::write(passOn, buffer, static_cast<std::size_t>(n)) != n) return;
      if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::atexit([] {
    exiting = true;
    ::close(1);
    reader.join();
  });
}
#else
void SlowStandardOutput() {}  // the same code path; only Linux makes the writer fall behind
#endif

// A process ended by a fatal stop or by a normal exit writes every line
// queued before the end. Each end runs in a process of its own, whose
// standard output is the capture of this one.
TEST(Logger, QueuedLinesAreWrittenBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process of a death test runs this body again from the start: it
  // must not capture its own output.
  constexpr const char* kChildVariable = "SENDARBOR_LOGGER_EXIT_CHILD";
  const bool child = std::getenv(kChildVariable) != nullptr;
  struct Case {
    const char* name;
    void (*end)();
    int status;
    const char* lastMsg;
    // A fatal stop ends the process at once, and the pipe's thread with it;
    // its writer falls behind all the same.
    bool slowOutput;
  };
  const Case cases[] = {
      {"fatal stop", [] { Fatal("stopping\n"); }, 1, "stopping", false},
      {"normal exit", [] { std::exit(0); }, 0, "queued", true},
  };
  if (!child) testing::SetEnv(kChildVariable, "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testing::StdoutCapture> capture;
    if (!child) capture.emplace();
    EXPECT_EXIT(
        {
          if (c.slowOutput) SlowStandardOutput();
          NewLogger("info");
          for (int i = 0; i < 3000; ++i) Info("queued", {{"n", std::to_string(i)}});
          c.end();
        },
        ::testing::ExitedWithCode(c.status), "");
    if (child) continue;
    std::istringstream lines(capture->Text());
    int queued = 0;
    std::string last;  // the last log line (the test program writes lines of its own)
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("{")) continue;
      if (line.find("\"msg\":\"queued\",\"n\":\"" + std::to_string(queued) + "\"}") != std::string::npos) ++queued;
      last = line;
    }
    EXPECT_EQ(queued, 3000);
    EXPECT_NE(last.find("\"msg\":\"" + std::string(c.lastMsg) + "\""), std::string::npos) << last;
  }
  if (!child) testing::UnsetEnv(kChildVariable);
}

}  // namespace
}  // namespace sendarbor::logger
