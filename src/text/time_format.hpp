#pragma once
// RFC 3339 time stamps in the local time zone, and the dates of HTTP headers.
#include "common/error.hpp"
#include "common/time_stamp.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sendarbor::text {

enum class Fraction {
  Trimmed,  // up to nine digits, trailing zeros dropped, no dot when zero
  Millis,   // exactly three digits, cut
};

// 2025-06-01T14:03:09.0431977+02:00 in the server's local zone; "Z" for a zero
// offset. Fails for a year outside 0 to 9999.
Result<std::string> FormatRfc3339(TimeStamp t, Fraction fraction);

// The same, appended to out (which is left as it was on failure). Meant for
// many stamps at once (a listing's rows): the zone's offset is looked up once
// per day of stamps rather than for every stamp.
Result<void> AppendRfc3339(std::string& out, TimeStamp t, Fraction fraction);

// The same in UTC ("2025-06-01T12:03:09.0431977Z", the fraction trimmed),
// appended to out (left as it was on failure). Fails for a year outside 0
// to 9999.
Result<void> AppendRfc3339Utc(std::string& out, TimeStamp t);

// "Mon, 02 Jan 2006 15:04:05 GMT", the date form of HTTP headers.
std::string FormatHttpDate(std::int64_t seconds);

// "2006-01-02T15:04:05Z": the RFC 3339 form of a time in UTC, whole seconds
// (WebDAV's creation dates).
std::string FormatUtcRfc3339(std::int64_t seconds);

// The seconds since 1970 UTC of an HTTP date in any of the three forms that
// recipients accept: "Sun, 06 Nov 1994 08:49:37 GMT" (the one FormatHttpDate
// writes), "Sunday, 06-Nov-94 08:49:37 GMT" (a year 69 to 99 is 19xx, else
// 20xx) and "Sun Nov  6 08:49:37 1994". Names are case-sensitive, the day of
// the week is not checked against the date, and nothing may come before or
// after. Nothing for any other text, or a day or time that does not exist.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

// 2025/06/01 14:03:09 in the local zone, the form of the plain dated log line.
std::string FormatDateTimePlain(TimeStamp t);

}  // namespace sendarbor::text
