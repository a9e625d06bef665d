#pragma once
// A point in time as seconds and nanoseconds since 1970-01-01 00:00:00 UTC:
// what file times, log records and pages carry, without any form of text.
#include <cstdint>

namespace sendarbor {

struct TimeStamp {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;  // 0 to 999,999,999

  // The system clock's current time.
  static TimeStamp Now();
};

}  // namespace sendarbor
