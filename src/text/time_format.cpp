#include "text/time_format.hpp"

#include <fmt/format.h>

#include <ctime>

namespace sendarbor::text {

TimeStamp TimeStamp::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec)};
}

namespace {

bool LocalTime(std::int64_t seconds, std::tm* out) {
  std::time_t t = static_cast<std::time_t>(seconds);
  return localtime_r(&t, out) != nullptr;
}

}  // namespace

Result<std::string> FormatRfc3339(TimeStamp t, Fraction fraction) {
  std::tm tm{};
  if (!LocalTime(t.seconds, &tm)) return Error("cannot convert time to local time");
  long year = static_cast<long>(tm.tm_year) + 1900;
  if (year < 0 || year > 9999) return Error("Time.MarshalJSON: year outside of range [0,9999]");
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                tm.tm_min, tm.tm_sec);
  if (fraction == Fraction::Millis) {
    out += fmt::format(".{:03}", t.nanos / 1000000);
  } else if (t.nanos != 0) {
    std::string digits = fmt::format("{:09}", t.nanos);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
  } else {
    char sign = offset < 0 ? '-' : '+';
    long abs = offset < 0 ? -offset : offset;
    out += fmt::format("{}{:02}:{:02}", sign, abs / 3600, (abs / 60) % 60);
  }
  return out;
}

std::string FormatDateTimePlain(TimeStamp t) {
  std::tm tm{};
  LocalTime(t.seconds, &tm);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace sendarbor::text
