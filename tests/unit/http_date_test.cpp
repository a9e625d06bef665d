// Dates of HTTP headers: the three forms a recipient reads, and what it refuses.
#include "text/time_format.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sendarbor::text {
namespace {

// The instant that each of the three accepted forms below names; the asctime case for 16 November
// is ten days of 86400 seconds after it.
constexpr std::int64_t k1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(ParseHttpDate, ReadsTheThreeFormsAndRefusesTheRest) {
  // A header text and the seconds since the epoch it must give, or nullopt where ParseHttpDate
  // must refuse it.
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // The refusals cover a missing or wrong zone, a space at either end, lower-case names, a
  // one-digit day in the comma forms, a two-digit year in the first form, impossible dates and
  // times, misspelt names, a single space before a one-digit asctime day, and ISO or bare-number
  // text.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
      {"Sun Nov  6 08:49:37 1994", k1994},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 29 Feb 2000 23:59:59 GMT", 951868799},
      {"Sunday, 01-Jan-68 00:00:00 GMT", 3092601600},  // two-digit years below 69 are 20xx
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Sun Nov 16 08:49:37 1994", k1994 + 10 * 86400},
      {"Mon, 06 Nov 1994 08:49:37 GMT", k1994},  // the day of the week is not checked
      {"", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {" Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 29 Feb 1900 08:49:37 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Now 1994 08:49:37 GMT", std::nullopt},
      {"Sund, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"784111777", std::nullopt},
  };
  for (const Case& c : cases) {
    // The trace names the text, so a failing case can be told apart from the others in the table.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHttpDate(c.text), c.seconds);
  }
}

TEST(ParseHttpDate, ReadsWhatFormatHttpDateWrites) {
  // 951782400 is 86399 seconds before the leap-day case above, so it is midnight on 29 February
  // 2000.
  for (std::int64_t seconds : {std::int64_t{0}, k1994, std::int64_t{951782400}, std::int64_t{1700000000},
                               std::int64_t{4102444799}}) {
    SCOPED_TRACE(seconds);
    // Formatting and then parsing each instant must give back the same number of seconds.
    EXPECT_EQ(ParseHttpDate(FormatHttpDate(seconds)), seconds);
  }
}

}  // namespace
}  // namespace sendarbor::text
