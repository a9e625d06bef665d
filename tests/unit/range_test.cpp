#include "http/range.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sendarbor::http {
namespace {

std::string ManyRanges(int count) {
  std::string header = "bytes=";
  for (int i = 0; i < count; ++i) {
    if (i > 0) header += ",";
    header += std::to_string(i) + "-" + std::to_string(i);
  }
  return header;
}

std::vector<ByteRange> OneByteRanges(int count) {
  std::vector<ByteRange> ranges;
  for (int i = 0; i < count; ++i) ranges.push_back({static_cast<std::uint64_t>(i), 1});
  return ranges;
}

struct RangeCase {
  std::string name;
  std::string header;
  std::uint64_t size;
  std::optional<RangeFailure> failure;  // when set, the parse must fail so
  std::vector<ByteRange> ranges;        // otherwise; empty: the whole file
};

TEST(ParseRange, FollowsTheRangeRules) {
  const RangeCase cases[] = {
      {"no header", "", 10, {}, {}},
      {"whole file by bounds", "bytes=0-9", 10, {}, {{0, 10}}},
      {"first byte", "bytes=0-0", 10, {}, {{0, 1}}},
      {"last byte", "bytes=9-9", 10, {}, {{9, 1}}},
      {"open end", "bytes=4-", 10, {}, {{4, 6}}},
      {"suffix", "bytes=-3", 10, {}, {{7, 3}}},
      {"suffix longer than the file", "bytes=-25", 10, {}, {{0, 10}}},
      {"end past the file is cut", "bytes=8-100", 10, {}, {{8, 2}}},
      {"whitespace around elements and bounds", "bytes= 0 - 1 ,\t3-4 ", 10, {}, {{0, 2}, {3, 2}}},
      {"empty elements are skipped", "bytes=,0-1,,3-4,", 10, {}, {{0, 2}, {3, 2}}},
      {"only empty elements", "bytes=, ,", 10, {}, {}},
      {"ranges keep their order", "bytes=6-7,0-1", 10, {}, {{6, 2}, {0, 2}}},
      {"a range past the end is left out", "bytes=20-30,0-1", 10, {}, {{0, 2}}},
      {"zero suffix beside a real range", "bytes=-0,2-3", 10, {}, {{2, 2}}},
      {"exactly the most ranges", ManyRanges(100), 1000, {}, OneByteRanges(100)},
      {"more ranges than allowed: whole file", ManyRanges(200), 1000, {}, {}},
      {"overlaps larger than the file: whole file", "bytes=0-6,3-9", 10, {}, {}},
      {"same range twice larger than the file", "bytes=0-9,0-9", 10, {}, {}},
      {"zero suffix", "bytes=-0", 10, RangeFailure::NoOverlap, {}},
      {"start at the size", "bytes=10-", 10, RangeFailure::NoOverlap, {}},
      {"start past the size", "bytes=20-30", 10, RangeFailure::NoOverlap, {}},
      {"any range of an empty file", "bytes=0-", 0, RangeFailure::NoOverlap, {}},
      {"suffix of an empty file", "bytes=-5", 0, RangeFailure::NoOverlap, {}},
      {"start after end", "bytes=5-2", 10, RangeFailure::Invalid, {}},
      {"start after end even past the file", "bytes=50-20", 10, RangeFailure::Invalid, {}},
      {"missing prefix", "0-4", 10, RangeFailure::Invalid, {}},
      {"other unit", "items=0-4", 10, RangeFailure::Invalid, {}},
      {"no dash", "bytes=5", 10, RangeFailure::Invalid, {}},
      {"dash alone", "bytes=-", 10, RangeFailure::Invalid, {}},
      {"negative suffix", "bytes=--5", 10, RangeFailure::Invalid, {}},
      {"two dashes", "bytes=1-2-3", 10, RangeFailure::Invalid, {}},
      {"letters", "bytes=a-b", 10, RangeFailure::Invalid, {}},
      {"plus sign", "bytes=+1-2", 10, RangeFailure::Invalid, {}},
      {"bound overflows 64 bits", "bytes=99999999999999999999-", 10, RangeFailure::Invalid, {}},
      {"one bad element spoils the list", "bytes=0-1,x", 10, RangeFailure::Invalid, {}},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<ByteRange>> got = ParseRange(c.header, c.size);
    if (c.failure) {
      ASSERT_TRUE(got.has_error());
      EXPECT_EQ(got.error().Code(), *c.failure);
      continue;
    }
    ASSERT_FALSE(got.has_error()) << got.error().Text();
    EXPECT_EQ(*got, c.ranges);
  }
}

TEST(ParseRange, FailureTextsAreTheReplyMessages) {
  auto invalid = ParseRange("bytes=5-2", 10);
  auto noOverlap = ParseRange("bytes=-0", 10);
  ASSERT_TRUE(invalid.has_error());
  ASSERT_TRUE(noOverlap.has_error());
  EXPECT_EQ(invalid.error().Text(), "invalid range");
  EXPECT_EQ(noOverlap.error().Text(), "invalid range: failed to overlap");
  EXPECT_NE(invalid.error().Code(), noOverlap.error().Code());
}

// No accepted range is ever empty or reaches past the file, whatever is asked.
TEST(ParseRange, RangesStayInsideTheFile) {
  const char* headers[] = {"bytes=-0", "bytes=-1", "bytes=0-0", "bytes=9-", "bytes=9-9999", "bytes=-10,-0",
                           "bytes=3-3,-0,-1", "bytes=0-"};
  for (std::uint64_t size : {0u, 1u, 10u}) {
    for (const char* header : headers) {
      SCOPED_TRACE(std::string(header) + " size " + std::to_string(size));
      auto got = ParseRange(header, size);
      if (got.has_error()) continue;
      for (const ByteRange& r : *got) {
        EXPECT_GT(r.length, 0u);
        EXPECT_LE(r.start + r.length, size);
      }
    }
  }
}

TEST(ContentRange, NamesFirstAndLastByte) {
  EXPECT_EQ(ContentRange({7, 3}, 10), "bytes 7-9/10");
  EXPECT_EQ(ContentRange({0, 1}, 1), "bytes 0-0/1");
}

}  // namespace
}  // namespace sendarbor::http
