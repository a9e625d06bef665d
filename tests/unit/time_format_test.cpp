// Local RFC 3339 times for many stamps learn the zone's offset once per day
// of stamps; what they write must equal the system's own conversion, also on
// the days the offset changes and in zones whose offsets are not whole hours.
#include "text/time_format.hpp"

#include "platform/local_time.hpp"
#include "support/system.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace sendarbor::text {
namespace {

// The stamp written from the system's broken-down local time, field by field.
std::string Reference(std::int64_t seconds) {
  std::tm tm{};
  long offset = 0;
  platform::LocalTime(seconds, tm, offset);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = date;
  if (offset == 0) return out + "Z";
  char zone[16];
  long abs = offset < 0 ? -offset : offset;
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  return out + zone;
}

void UseZone(const char* zone) {
  testing::SetEnv("TZ", zone);
  testing::ReloadTimeZone();
}

void ForgetZone() {
  testing::UnsetEnv("TZ");
  testing::ReloadTimeZone();
}

// The zones below are named as the time-zone database names them.
#ifdef _WIN32
#define SKIP_WITHOUT_ZONE_NAMES() GTEST_SKIP() << "the Windows C library knows no zone names like Europe/Berlin in TZ"
#else
#define SKIP_WITHOUT_ZONE_NAMES() (void)0
#endif

TEST(LocalTimeTest, MatchesTheSystemAroundOffsetChanges) {
  SKIP_WITHOUT_ZONE_NAMES();
  struct Case {
    const char* zone;
    std::int64_t change;  // a moment the zone's offset changes
  };
  const Case cases[] = {
      {"Europe/Berlin", 1711846800},        // 2024-03-31 01:00 UTC, to summer time
      {"Europe/Berlin", 1729990800},        // 2024-10-27 01:00 UTC, back
      {"America/New_York", 1710054000},     // 2024-03-10 07:00 UTC
      {"Australia/Lord_Howe", 1712415600},  // half an hour back, 2024-04-07
      {"Asia/Kathmandu", 504901800},        // +05:30 to +05:45, 1986-01-01
      {"UTC", 1704164645},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    UseZone(c.zone);
    // Every quarter of an hour from a day before to a day after, and the
    // seconds right around the change.
    for (std::int64_t t = c.change - 86400; t <= c.change + 86400; t += 900) {
      std::string out;
      ASSERT_TRUE(AppendRfc3339(out, {t, 0}, Fraction::Trimmed));
      ASSERT_EQ(out, Reference(t)) << t;
    }
    for (std::int64_t t = c.change - 2; t <= c.change + 2; ++t) {
      std::string out;
      ASSERT_TRUE(AppendRfc3339(out, {t, 0}, Fraction::Trimmed));
      ASSERT_EQ(out, Reference(t)) << t;
    }
  }
  ForgetZone();
}

TEST(LocalTimeTest, ANewZoneIsSeenAtOnce) {
  SKIP_WITHOUT_ZONE_NAMES();
  const std::int64_t t = 1718445600;  // 2024-06-15 10:00 UTC
  UseZone("Europe/Berlin");
  EXPECT_EQ(FormatRfc3339({t, 0}, Fraction::Trimmed).value(), "2024-06-15T12:00:00+02:00");
  UseZone("America/New_York");
  EXPECT_EQ(FormatRfc3339({t, 0}, Fraction::Trimmed).value(), "2024-06-15T06:00:00-04:00");
  UseZone("UTC");
  EXPECT_EQ(FormatRfc3339({t, 5000}, Fraction::Trimmed).value(), "2024-06-15T10:00:00.000005Z");
  ForgetZone();
}

TEST(UtcTimeTest, WritesUtcWhateverTheZone) {
  struct Case {
    TimeStamp t;
    const char* text;  // nullptr: refused
  };
  const Case cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{1718445600, 431977000}, "2024-06-15T10:00:00.431977Z"},
      {{1709208000, 1}, "2024-02-29T12:00:00.000000001Z"},
      {{-1, 500000000}, "1969-12-31T23:59:59.5Z"},
      {{-62167219200, 0}, "0000-01-01T00:00:00Z"},
      {{253402300799, 999999999}, "9999-12-31T23:59:59.999999999Z"},
      {{253402300800, 0}, nullptr},
      {{-62167219201, 0}, nullptr},
  };
  // A zone far from UTC must change nothing.
  testing::SetEnv("TZ", "XYZ-09:30");
  testing::ReloadTimeZone();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t.seconds);
    std::string out = "before:";
    Result<void> written = AppendRfc3339Utc(out, c.t);
    EXPECT_EQ(bool(written), c.text != nullptr);
    EXPECT_EQ(out, std::string("before:") + (c.text ? c.text : ""));
  }
  ForgetZone();
}

}  // namespace
}  // namespace sendarbor::text
