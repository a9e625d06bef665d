/*
 * Checks that MegabytesToBytes multiplies by one million and clamps to the int64 limits instead of
 * overflowing.
 */
#include "common/units.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace sendarbor {
namespace {

TEST(MegabytesToBytes, MultipliesByAMillionAndSaturates) {
  // kMax / 1000000 is 9223372036854 after truncation, so one megabyte more than that already goes
  // past kMax.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    const char* name;
    std::int64_t megabytes;
    std::int64_t bytes;
  } cases[] = {
      {"zero", 0, 0},
      {"default limit", 100, 100000000},
      {"negative", -5, -5000000},
      {"largest that fits", kMax / 1000000, kMax / 1000000 * 1000000},
      {"one more saturates", kMax / 1000000 + 1, kMax},
      {"largest value", kMax, kMax},
      {"smallest that fits", kMin / 1000000, kMin / 1000000 * 1000000},
      {"one less saturates", kMin / 1000000 - 1, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MegabytesToBytes(c.megabytes), c.bytes);
  }
}

}  // namespace
}  // namespace sendarbor
