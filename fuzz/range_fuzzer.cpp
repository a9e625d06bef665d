// The "Range" header parser.
//
// Properties: every range handed back is non-empty and lies inside the file,
// together they are no larger than the file, there are at most kMaxRanges of
// them, and an empty header or one without "bytes=" never asks for a part.
// Failures are one of the two range failures.
//
// Input: the file size in decimal, a line feed, then the header value.
#include "fuzz_support.hpp"
#include "http/range.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using sendarbor::fuzz::Quote;
namespace http = sendarbor::http;

namespace {

// The size in the first line; without a number there, one taken from the
// input's length so that small files still come up.
std::uint64_t SizeFrom(std::string_view line, std::size_t inputSize) {
  std::uint64_t size = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size);
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  if (ec != std::errc() || end == line.data()) return inputSize % 64;
  return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  const std::uint64_t fileSize = SizeFrom(input.substr(0, lf), size);
  const std::string_view header = lf == std::string_view::npos ? input : input.substr(lf + 1);
  const std::string note = "size " + std::to_string(fileSize) + " header " + Quote(header.substr(0, 300));

  const sendarbor::Result<std::vector<http::ByteRange>> ranges = http::ParseRange(header, fileSize);
  if (!ranges) {
    const std::error_code code = ranges.error().Code();
    FUZZ_CHECK_NOTE(code == http::RangeFailure::Invalid || code == http::RangeFailure::NoOverlap, note);
    FUZZ_CHECK_NOTE(ranges.error().Text() == code.message(), note);
    FUZZ_CHECK_NOTE(!header.empty(), note);
    return 0;
  }
  FUZZ_CHECK_NOTE(ranges->size() <= http::kMaxRanges, note);
  std::uint64_t total = 0;
  for (const http::ByteRange& r : *ranges) {
    FUZZ_CHECK_NOTE(r.length > 0 && r.start < fileSize && r.length <= fileSize - r.start, note);
    FUZZ_CHECK_NOTE(total <= fileSize - r.length, note);
    total += r.length;
  }
  if (header.empty() || !header.starts_with("bytes=")) FUZZ_CHECK_NOTE(ranges->empty(), note);
  return 0;
}
