#include "platform/local_time.hpp"

#include <time.h>

namespace sendarbor::platform {

bool LocalTime(std::int64_t seconds, std::tm& out, long& utcOffset) {
  __time64_t t = seconds;
  if (_localtime64_s(&out, &t) != 0) return false;
  // The offset is what the local fields say beyond UTC.
  std::tm copy = out;
  __time64_t asUtc = _mkgmtime64(&copy);
  if (asUtc == -1) return false;
  utcOffset = static_cast<long>(asUtc - t);
  return true;
}

bool UtcTime(std::int64_t seconds, std::tm& out) {
  __time64_t t = seconds;
  return _gmtime64_s(&out, &t) == 0;
}

}  // namespace sendarbor::platform
