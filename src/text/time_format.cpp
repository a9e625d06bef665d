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
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<long>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

bool FieldsFromSystem(std::int64_t seconds, LocalFields& f) {
  std::tm tm{};
  long offset = 0;
  if (!platform::LocalTime(seconds, tm, offset)) return false;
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
    const std::int64_t day = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    Slot& slot = slots_[static_cast<std::size_t>(day) % slots_.size()];
    if (!slot.filled || slot.day != day) {
      LocalFields first{}, last{};
      slot.day = day;
      slot.filled = true;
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

bool LocalFieldsOf(std::int64_t seconds, LocalFields& f) {
  thread_local DayOffsets offsets;
  std::optional<long> offset = offsets.For(seconds);
  if (!offset) return FieldsFromSystem(seconds, f);
  const std::int64_t local = seconds + *offset;
  const std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const std::int64_t inDay = local - days * 86400;
  CivilFromDays(days, f.year, f.month, f.day);
  f.hour = static_cast<int>(inDay / 3600);
  f.minute = static_cast<int>(inDay / 60 % 60);
  f.second = static_cast<int>(inDay % 60);
  f.offset = *offset;
  return true;
}

}  // namespace

Result<void> AppendRfc3339(std::string& out, TimeStamp t, Fraction fraction) {
  LocalFields f{};
  if (!LocalFieldsOf(t.seconds, f)) return Error::Plain("cannot convert time to local time");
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
    AppendDigits(out, t.nanos / 1000000, 3);
  } else if (t.nanos != 0) {
    long nanos = t.nanos;
    int digits = 9;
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
    AppendDigits(out, abs / 3600, 2);
    out += ':';
    AppendDigits(out, (abs / 60) % 60, 2);
  }
  return {};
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

std::string FormatDateTimePlain(TimeStamp t) {
  std::tm tm{};
  long offset = 0;
  platform::LocalTime(t.seconds, tm, offset);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace sendarbor::text
