#pragma once
// Broken-down times in the server's local time zone and in UTC.
#include <cstdint>
#include <ctime>

namespace sendarbor::platform {

// The local time of seconds since 1970-01-01 00:00:00 UTC, and the local
// zone's offset from UTC at that moment in seconds (east positive). False
// when the system cannot convert it.
bool LocalTime(std::int64_t seconds, std::tm& out, long& utcOffset);

// What tells one local time zone from another: after the zone changed (a
// new TZ and tzset) it compares different.
struct LocalZone {
  const char* standardName = nullptr;
  const char* summerName = nullptr;
  long westOfUtc = 0;
  int hasSummerTime = 0;
  bool operator==(const LocalZone&) const = default;
};
LocalZone CurrentLocalZone();

// The UTC time of seconds since 1970-01-01 00:00:00 UTC; false when the
// system cannot convert it.
bool UtcTime(std::int64_t seconds, std::tm& out);

}  // namespace sendarbor::platform
