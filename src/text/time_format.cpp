/*
 * Formats time stamps as RFC 3339 text in the local zone or in UTC and as HTTP dates, and parses
 * the three HTTP date forms back to seconds. Local fields come from the system through
 * platform::LocalTime unless a per-thread cache of day offsets knows the zone's offset held all
 * day, in which case they are computed by civil-date arithmetic. DateReader chains parsing steps
 * that each do nothing once one has failed, so ParseHttpDate checks the outcome only at the end.
 */
#include "text/time_format.hpp"

#include "platform/local_time.hpp"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <optional>

namespace sendarbor::text {
namespace {

// Appends value as exactly width decimal digits.
void AppendDigits(std::string& out, long value, int width) {
  // Digits are written from the right, so digits above width are dropped and missing ones become
  // zeros: 987 at width 4 gives "0987".
  char buf[20];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

}  // namespace

namespace {

// The local date and time of a stamp and the zone's offset from UTC.
struct LocalFields {
  long year;
  int month, day, hour, minute, second;
  long offset;  // seconds east of UTC
};

// The civil date of a count of days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t days, long& year, int& month, int& day) {
  days += 719468;
  // Subtracting one less than the divisor makes the division round down for negative day counts.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // The year is counted from March, mp 0 being March, so January and February belong to the next
  // calendar year and get one added.
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<long>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

bool FieldsFromSystem(std::int64_t seconds, LocalFields& f) {
  std::tm tm{};
  long offset = 0;
  if (!platform::LocalTime(seconds, tm, offset)) return false;
  // tm counts years from 1900 and months from 0.
  f = {static_cast<long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset};
  return true;
}

// The zone's offset for every second of one UTC day, when it does not change
// within that day; asking the system is slow, and a listing has many stamps
// of each day.
class DayOffsets {
 public:
  // The offset that holds all day long on the stamp's day, or nothing.
  std::optional<long> For(std::int64_t seconds) {
    // The zone itself changed (tzset after a new TZ): forget what was learnt.
    const platform::LocalZone zone = platform::CurrentLocalZone();
    if (!(zone == zone_)) {
      zone_ = zone;
      slots_ = {};
    }
    // Floor division: second -1 falls on day -1, not day 0.
    const std::int64_t day = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    // 64 slots indexed by day modulo 64; a negative day still lands in range because the unsigned
    // cast keeps its remainder modulo 64.
    Slot& slot = slots_[static_cast<std::size_t>(day) % slots_.size()];
    if (!slot.filled || slot.day != day) {
      LocalFields first{}, last{};
      slot.day = day;
      slot.filled = true;
      // The day counts as steady when the offset at its first second equals the one at its last; a
      // failed system lookup also makes it unsteady, and each stamp of an unsteady day is then
      // asked of the system.
      slot.steady = FieldsFromSystem(day * 86400, first) && FieldsFromSystem(day * 86400 + 86399, last) &&
                    first.offset == last.offset;
      slot.offset = first.offset;
    }
    if (!slot.steady) return std::nullopt;
    return slot.offset;
  }

 private:
  struct Slot {
    std::int64_t day = 0;
    long offset = 0;
    bool filled = false;
    bool steady = false;
  };
  platform::LocalZone zone_{};
  std::array<Slot, 64> slots_{};
};

// The fields of the stamp seconds in a zone offset seconds east of UTC.
LocalFields FieldsAt(std::int64_t seconds, long offset) {
  const std::int64_t local = seconds + offset;
  // Example: seconds 0 at offset 3600 gives local 3600, day 0 and inDay 3600, so 01:00:00.
  const std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const std::int64_t inDay = local - days * 86400;
  LocalFields f{};
  CivilFromDays(days, f.year, f.month, f.day);
  f.hour = static_cast<int>(inDay / 3600);
  f.minute = static_cast<int>(inDay / 60 % 60);
  f.second = static_cast<int>(inDay % 60);
  f.offset = offset;
  return f;
}

bool LocalFieldsOf(std::int64_t seconds, LocalFields& f) {
  // thread_local gives each thread its own cache, so the slots need no locking.
  thread_local DayOffsets offsets;
  std::optional<long> offset = offsets.For(seconds);
  if (!offset) return FieldsFromSystem(seconds, f);
  f = FieldsAt(seconds, *offset);
  return true;
}

// The date and time of f, the fraction of t and f's offset ("Z" for none).
Result<void> AppendFields(std::string& out, const LocalFields& f, TimeStamp t, Fraction fraction) {
  // Four digits hold only years 0 to 9999; other years fail rather than be cut by AppendDigits.
  if (f.year < 0 || f.year > 9999) return Error::Plain("Time.MarshalJSON: year outside of range [0,9999]");
  AppendDigits(out, f.year, 4);
  out += '-';
  AppendDigits(out, f.month, 2);
  out += '-';
  AppendDigits(out, f.day, 2);
  out += 'T';
  AppendDigits(out, f.hour, 2);
  out += ':';
  AppendDigits(out, f.minute, 2);
  out += ':';
  AppendDigits(out, f.second, 2);
  if (fraction == Fraction::Millis) {
    out += '.';
    // Millis always writes three digits, truncating: 5000000 nanoseconds gives ".005".
    AppendDigits(out, t.nanos / 1000000, 3);
  } else if (t.nanos != 0) {
    long nanos = t.nanos;
    int digits = 9;
    // Trailing zeros go: 120000000 nanoseconds becomes 12 over two digits, ".12". The loop ends
    // because nanos is non-zero here.
    while (nanos % 10 == 0) {
      nanos /= 10;
      --digits;
    }
    out += '.';
    AppendDigits(out, nanos, digits);
  }
  if (f.offset == 0) {
    out += 'Z';
  } else {
    out += f.offset < 0 ? '-' : '+';
    long abs = f.offset < 0 ? -f.offset : f.offset;
    // Offset -19800 writes "-05:30"; the offset's leftover seconds are not written.
    AppendDigits(out, abs / 3600, 2);
    out += ':';
    AppendDigits(out, (abs / 60) % 60, 2);
  }
  return {};
}

}  // namespace

Result<void> AppendRfc3339(std::string& out, TimeStamp t, Fraction fraction) {
  LocalFields f{};
  if (!LocalFieldsOf(t.seconds, f)) return Error::Plain("cannot convert time to local time");
  return AppendFields(out, f, t, fraction);
}

Result<void> AppendRfc3339Utc(std::string& out, TimeStamp t) {
  // Offset 0 always writes "Z".
  return AppendFields(out, FieldsAt(t.seconds, 0), t, Fraction::Trimmed);
}

Result<std::string> FormatRfc3339(TimeStamp t, Fraction fraction) {
  std::string out;
  out.reserve(40);
  if (Result<void> result = AppendRfc3339(out, t, fraction); !result) return result.error();
  return out;
}

std::string FormatHttpDate(std::int64_t seconds) {
  std::tm tm{};
  platform::UtcTime(seconds, tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string FormatUtcRfc3339(std::int64_t seconds) {
  std::tm tm{};
  platform::UtcTime(seconds, tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                           "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The count of days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(long year, int month, int day) {
  // As in CivilFromDays the year starts in March, so January and February count in the year
  // before.
  year -= month <= 2 ? 1 : 0;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const auto doy = static_cast<unsigned>((153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1);
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

int DaysInMonth(long year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must be 1 to 12 to index kDays.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads an HTTP date from left to right; every step fails once one has.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : rest_(text) {}

  bool Ok() const { return ok_; }
  bool AtEnd() const { return ok_ && rest_.empty(); }

  DateReader& Literal(std::string_view s) {
    ok_ = ok_ && rest_.starts_with(s);
    if (ok_) rest_.remove_prefix(s.size());
    return *this;
  }
  // Exactly count decimal digits.
  DateReader& Digits(std::size_t count, int& out) {
    out = 0;
    ok_ = ok_ && rest_.size() >= count;
    for (std::size_t i = 0; ok_ && i < count; ++i) {
      // ok_ is checked before each character, so reading stops at the first non-digit; out is
      // meaningful only while ok_ holds.
      ok_ = rest_[i] >= '0' && rest_[i] <= '9';
      out = out * 10 + (rest_[i] - '0');
    }
    if (ok_) rest_.remove_prefix(count);
    return *this;
  }
  // One of names; out is its place in the list.
  template <std::size_t N>
  DateReader& Name(const std::array<std::string_view, N>& names, int& out) {
    if (!ok_) return *this;
    for (std::size_t i = 0; i < N; ++i) {
      // The first name in list order that prefixes the rest wins.
      if (rest_.starts_with(names[i])) {
        out = static_cast<int>(i);
        rest_.remove_prefix(names[i].size());
        return *this;
      }
    }
    ok_ = false;
    return *this;
  }
  // "hh:mm:ss".
  DateReader& Time(int& hour, int& minute, int& second) {
    return Digits(2, hour).Literal(":").Digits(2, minute).Literal(":").Digits(2, second);
  }
  bool PeekIs(char c) const { return ok_ && !rest_.empty() && rest_.front() == c; }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

}  // namespace

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  DateReader in(text);
  // A comma in the fourth place marks the first form, a comma elsewhere the second, none the
  // third.
  if (text.size() > 3 && text[3] == ',') {
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    in.Name(kDayNames, weekday).Literal(", ").Digits(2, day).Literal(" ").Name(kMonthNames, month).Literal(" ");
    in.Digits(4, year).Literal(" ").Time(hour, minute, second).Literal(" GMT");
  } else if (text.find(',') != std::string_view::npos) {
    // "Sunday, 06-Nov-94 08:49:37 GMT"
    in.Name(kLongDayNames, weekday).Literal(", ").Digits(2, day).Literal("-").Name(kMonthNames, month).Literal("-");
    in.Digits(2, year).Literal(" ").Time(hour, minute, second).Literal(" GMT");
    // Two-digit years 69 to 99 get 1900 added; 00 to 68 get 2000.
    year += year >= 69 ? 1900 : 2000;
  } else {
    // "Sun Nov  6 08:49:37 1994"
    in.Name(kDayNames, weekday).Literal(" ").Name(kMonthNames, month).Literal(" ");
    // A single-digit day is padded with a space, which shows up as a second space after the month.
    if (in.PeekIs(' ')) {
      in.Literal(" ").Digits(1, day);
    } else {
      in.Digits(2, day);
    }
    in.Literal(" ").Time(hour, minute, second).Literal(" ").Digits(4, year);
  }
  // Name gave the month's place from 0; the date functions count from 1.
  ++month;
  // AtEnd comes first, so DaysInMonth only sees a month the parse accepted; a second of 60 is let
  // through.
  if (!in.AtEnd() || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  // The fields are read as UTC and summed onto the day count.
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string FormatDateTimePlain(TimeStamp t) {
  std::tm tm{};
  long offset = 0;
  platform::LocalTime(t.seconds, tm, offset);
  // Local time without its offset, in fixed-width fields.
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace sendarbor::text
