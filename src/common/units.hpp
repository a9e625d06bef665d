#pragma once
// Size units of the configuration.
#include <cstdint>
#include <limits>

namespace sendarbor {

// Megabytes of 1,000,000 bytes as bytes; a product that does not fit
// saturates at the nearest limit.
constexpr std::int64_t MegabytesToBytes(std::int64_t megabytes) {
  std::int64_t bytes = 0;
  if (__builtin_mul_overflow(megabytes, 1000000, &bytes)) {
    return megabytes < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return bytes;
}

}  // namespace sendarbor
