/*
 * Converts with the reentrant POSIX calls, which fill the caller's tm rather than shared static
 * storage.
 */
#include "platform/local_time.hpp"

namespace sendarbor::platform {

bool LocalTime(std::int64_t seconds, std::tm& out, long& utcOffset) {
  std::time_t t = static_cast<std::time_t>(seconds);
  if (localtime_r(&t, &out) == nullptr) return false;
  // tm_gmtoff already counts seconds east of UTC, the sign LocalTime promises.
  utcOffset = out.tm_gmtoff;
  return true;
}

// The timezone global counts seconds west of UTC, matching westOfUtc.
LocalZone CurrentLocalZone() { return {tzname[0], tzname[1], timezone, daylight}; }

bool UtcTime(std::int64_t seconds, std::tm& out) {
  std::time_t t = static_cast<std::time_t>(seconds);
  return gmtime_r(&t, &out) != nullptr;
}

}  // namespace sendarbor::platform
