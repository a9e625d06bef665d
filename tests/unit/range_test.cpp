/*
 * Checks ParseRange against the shared range table at two body sizes, then covers what the table
 * leaves out: empty files, the reply texts of both failure codes, and that accepted ranges are
 * never empty or past the end. An empty vector of ranges stands for serving the whole body.
 * ContentRange is checked for its first-last/size form.
 */
#include "http/range.hpp"

#include "support/range_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sendarbor::http {
namespace {

// The shared table, at two sizes: its rows hold for any body of 200 bytes or more.
TEST(ParseRange, FollowsTheRangeTable) {
  for (std::uint64_t size : {200u, 1000u}) {
    for (const testing::RangeRow& row : testing::RangeTable(size)) {
      SCOPED_TRACE(row.name + " (size " + std::to_string(size) + ", \"" + row.value + "\")");
      Result<std::vector<ByteRange>> got = ParseRange(row.value, size);
      switch (row.answer) {
        case testing::RangeRow::Answer::Invalid:
        case testing::RangeRow::Answer::NoOverlap: {
          ASSERT_TRUE(got.has_error());
          // Invalid and NoOverlap rows share the error check and differ only in the expected code.
          const RangeFailure failure = row.answer == testing::RangeRow::Answer::Invalid ? RangeFailure::Invalid
                                                                                        : RangeFailure::NoOverlap;
          EXPECT_EQ(got.error().Code(), failure);
          break;
        }
        case testing::RangeRow::Answer::Whole:
          ASSERT_FALSE(got.has_error()) << got.error().Text();
          EXPECT_TRUE(got->empty());
          break;
        case testing::RangeRow::Answer::Parts:
          ASSERT_FALSE(got.has_error()) << got.error().Text();
          EXPECT_EQ(*got, row.parts);
          break;
      }
    }
  }
}

// What the table cannot say: an empty file has no byte to overlap.
TEST(ParseRange, NothingOverlapsAnEmptyFile) {
  for (const char* header : {"bytes=0-", "bytes=-5", "bytes=0-0"}) {
    SCOPED_TRACE(header);
    Result<std::vector<ByteRange>> got = ParseRange(header, 0);
    ASSERT_TRUE(got.has_error());
    EXPECT_EQ(got.error().Code(), RangeFailure::NoOverlap);
  }
  // An empty header asks for no range, so even a zero-size file gets the whole body rather than a
  // failure.
  EXPECT_TRUE(ParseRange("", 0)->empty());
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
  // Failed parses are skipped, so only the ranges ParseRange accepts are checked against the file
  // size.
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
  // ByteRange holds a start and a length, so {7, 3} covers bytes 7 to 9 of a 10-byte file.
  EXPECT_EQ(ContentRange({7, 3}, 10), "bytes 7-9/10");
  EXPECT_EQ(ContentRange({0, 1}, 1), "bytes 0-0/1");
}

}  // namespace
}  // namespace sendarbor::http
