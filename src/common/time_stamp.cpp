// The system clock read as a TimeStamp.
#include "common/time_stamp.hpp"

#include <chrono>

namespace sendarbor {

TimeStamp TimeStamp::Now() {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  std::int64_t seconds = nanos / 1'000'000'000;
  std::int64_t rest = nanos % 1'000'000'000;
  // Times before 1970 keep their nanoseconds positive.
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  return {seconds, static_cast<std::int32_t>(rest)};
}

}  // namespace sendarbor
