#pragma once
// RFC 3339 time stamps in the local time zone.
#include "common/error.hpp"
#include "common/time_stamp.hpp"

#include <cstdint>
#include <string>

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

// "Mon, 02 Jan 2006 15:04:05 GMT", the date form of HTTP headers.
std::string FormatHttpDate(std::int64_t seconds);

// 2025/06/01 14:03:09 in the local zone, the form of the plain dated log line.
std::string FormatDateTimePlain(TimeStamp t);

}  // namespace sendarbor::text
