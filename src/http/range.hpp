#pragma once
// The "Range" request header (bytes ranges only) of a file of known size.
#include "common/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace sendarbor::http {

// A part of a file: length bytes from start, never empty, never past the end.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;

  bool operator==(const ByteRange&) const = default;
};

// Why a "Range" header cannot be served; both are answered 416.
enum class RangeFailure {
  Invalid = 1,  // malformed: "invalid range"
  NoOverlap,    // well-formed, but no range lies in the file: "invalid range: failed to overlap"
};

std::error_code make_error_code(RangeFailure failure);

// Most ranges that one request may ask for; a longer list is ignored.
inline constexpr std::size_t kMaxRanges = 100;

// Parses the value of a "Range" header for a file of size bytes.
// Returns the ranges in the order asked for, with ends past the file cut to
// its last byte and ranges that start at or after the end left out. An empty
// list means "send the whole file": for an empty header, a header without
// ranges, more than kMaxRanges ranges, or ranges that together are larger
// than the file (overlapping requests that would multiply the reply).
// Fails with RangeFailure::Invalid for a malformed header (no "bytes="
// prefix, an element without "-", a bound that is not a decimal number, a
// start after its end) and with RangeFailure::NoOverlap when ranges were
// given but none overlaps the file (a suffix "-0" overlaps nothing). The
// failure's text is the 416 reply's message.
Result<std::vector<ByteRange>> ParseRange(std::string_view header, std::uint64_t size);

// The "Content-Range" value of a range: "bytes first-last/size".
std::string ContentRange(const ByteRange& range, std::uint64_t size);

// A multipart/byteranges body (several ranges in one reply), as its parts'
// heads and ranges: part i is heads[i] followed by the bytes of ranges[i],
// and the body ends with closing. A head is the boundary line, with a line
// break before it after the first part, "Content-Range", "Content-Type" and
// a blank line.
struct ByterangesBody {
  std::vector<std::string> heads;
  std::string closing;
  std::string contentType;  // "multipart/byteranges; boundary=..."
};
ByterangesBody MultipartByteranges(const std::vector<ByteRange>& ranges, std::string_view partType,
                                   std::uint64_t size);

}  // namespace sendarbor::http

template <>
struct std::is_error_code_enum<sendarbor::http::RangeFailure> : std::true_type {};
