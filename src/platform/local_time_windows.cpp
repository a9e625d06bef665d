#include "platform/local_time.hpp"

#include <time.h>

namespace sendarbor::platform {
namespace {

// The civil UTC time of seconds since 1970 for any year, where the C
// library's calls stop (before 1970, after 3000).
void CivilTime(std::int64_t seconds, std::tm& out) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  out = std::tm{};
  out.tm_hour = static_cast<int>(rest / 3600);
  out.tm_min = static_cast<int>(rest / 60 % 60);
  out.tm_sec = static_cast<int>(rest % 60);
  out.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Days to year, month and day in the proleptic Gregorian calendar.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.tm_year = static_cast<int>(year - 1900);
  out.tm_mon = static_cast<int>(month - 1);
  out.tm_mday = static_cast<int>(day);
}

}  // namespace

bool LocalTime(std::int64_t seconds, std::tm& out, long& utcOffset) {
  __time64_t t = seconds;
  if (_localtime64_s(&out, &t) == 0) {
    // The offset is what the local fields say beyond UTC.
    std::tm copy = out;
    __time64_t asUtc = _mkgmtime64(&copy);
    if (asUtc != -1) {
      utcOffset = static_cast<long>(asUtc - t);
      return true;
    }
  }
  // Outside the C library's range: the zone's standard offset.
  _tzset();
  utcOffset = -static_cast<long>(_timezone);  // seconds west of UTC
  CivilTime(seconds + utcOffset, out);
  return true;
}

LocalZone CurrentLocalZone() { return {_tzname[0], _tzname[1], _timezone, _daylight}; }

bool UtcTime(std::int64_t seconds, std::tm& out) {
  __time64_t t = seconds;
  if (_gmtime64_s(&out, &t) != 0) CivilTime(seconds, out);
  return true;
}

}  // namespace sendarbor::platform
