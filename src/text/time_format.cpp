#include "text/time_format.hpp"

#include "platform/local_time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace sendarbor::text {

TimeStamp TimeStamp::Now() {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  std::int64_t seconds = nanos / 1'000'000'000;
  std::int64_t rest = nanos % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  return {seconds, static_cast<std::int32_t>(rest)};
}

namespace {

// Appends value as exactly width decimal digits.
void AppendDigits(std::string& out, long value, int width) {
  char buf[20];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

}  // namespace

Result<std::string> FormatRfc3339(TimeStamp t, Fraction fraction) {
  std::tm tm{};
  long offset = 0;
  if (!platform::LocalTime(t.seconds, tm, offset)) return Error("cannot convert time to local time");
  long year = static_cast<long>(tm.tm_year) + 1900;
  if (year < 0 || year > 9999) return Error("Time.MarshalJSON: year outside of range [0,9999]");
  std::string out;
  out.reserve(40);
  AppendDigits(out, year, 4);
  out += '-';
  AppendDigits(out, tm.tm_mon + 1, 2);
  out += '-';
  AppendDigits(out, tm.tm_mday, 2);
  out += 'T';
  AppendDigits(out, tm.tm_hour, 2);
  out += ':';
  AppendDigits(out, tm.tm_min, 2);
  out += ':';
  AppendDigits(out, tm.tm_sec, 2);
  if (fraction == Fraction::Millis) {
    out += '.';
    AppendDigits(out, t.nanos / 1000000, 3);
  } else if (t.nanos != 0) {
    long nanos = t.nanos;
    int digits = 9;
    while (nanos % 10 == 0) {
      nanos /= 10;
      --digits;
    }
    out += '.';
    AppendDigits(out, nanos, digits);
  }
  if (offset == 0) {
    out += 'Z';
  } else {
    out += offset < 0 ? '-' : '+';
    long abs = offset < 0 ? -offset : offset;
    AppendDigits(out, abs / 3600, 2);
    out += ':';
    AppendDigits(out, (abs / 60) % 60, 2);
  }
  return out;
}

std::string FormatDateTimePlain(TimeStamp t) {
  std::tm tm{};
  long offset = 0;
  platform::LocalTime(t.seconds, tm, offset);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace sendarbor::text
