/*
 * Turns a Range header into byte ranges clamped to a file of the given size, and builds the
 * Content-Range text and the multipart/byteranges framing. ParseRange splits the list on commas
 * and has ParseElement judge each element. An empty vector means the whole file should be sent:
 * this covers no header, too many elements and ranges that add up to more than the file. Failures
 * carry codes in the "range" category, so callers can tell an invalid header from one that
 * overlaps nothing. MultipartByteranges gives only the text around each range; the caller sends
 * the file bytes between the heads and the closing.
 */
#include "http/range.hpp"

#include "text/ascii.hpp"

#include <charconv>
#include <random>
#include <limits>

namespace sendarbor::http {
namespace {

class RangeCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "range"; }
  std::string message(int value) const override {
    switch (static_cast<RangeFailure>(value)) {
      case RangeFailure::Invalid: return "invalid range";
      case RangeFailure::NoOverlap: return "invalid range: failed to overlap";
    }
    return "unknown range failure";
  }
};

// The error text comes from the category, so message and code always agree.
Error Fail(RangeFailure failure) {
  std::error_code code = make_error_code(failure);
  return Error(code.message(), code);
}

// A bound: one or more decimal digits that fit in 64 bits.
bool ParseBound(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  // from_chars takes no sign or space and reports overflow, so a bound above 2^64-1 is invalid;
  // the end check rejects trailing bytes as in "5x".
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

enum class Outcome { Range, NoOverlap, Invalid };

// One non-empty element of the list: "first-last", "first-" or "-suffix".
Outcome ParseElement(std::string_view element, std::uint64_t size, ByteRange& out) {
  std::size_t dash = element.find('-');
  if (dash == std::string_view::npos) return Outcome::Invalid;
  std::string_view first = text::Trim(element.substr(0, dash), text::kSpaceTab);
  std::string_view last = text::Trim(element.substr(dash + 1), text::kSpaceTab);

  if (first.empty()) {
    std::uint64_t suffix = 0;
    if (!ParseBound(last, suffix)) return Outcome::Invalid;
    // "-500" on a 100-byte file is clamped to ByteRange{0, 100}.
    if (suffix > size) suffix = size;
    // "-0" (or any suffix of an empty file) asks for no byte at all.
    if (suffix == 0) return Outcome::NoOverlap;
    out = ByteRange{size - suffix, suffix};
    return Outcome::Range;
  }

  std::uint64_t start = 0;
  if (!ParseBound(first, start)) return Outcome::Invalid;
  std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
  if (!last.empty()) {
    if (!ParseBound(last, end)) return Outcome::Invalid;
    if (start > end) return Outcome::Invalid;
  }
  if (start >= size) return Outcome::NoOverlap;
  // "10-" on 100 bytes makes end 99, giving ByteRange{10, 90}; start < size ensures size > 0 here.
  if (end >= size) end = size - 1;
  out = ByteRange{start, end - start + 1};
  return Outcome::Range;
}

// Empty elements, as in "0-1,,5-6" or a trailing comma, are dropped.
std::vector<std::string_view> SplitElements(std::string_view list) {
  std::vector<std::string_view> elements;
  while (true) {
    std::size_t comma = list.find(',');
    std::string_view element = text::Trim(list.substr(0, comma), text::kSpaceTab);
    if (!element.empty()) elements.push_back(element);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return elements;
}

bool LargerThanFile(const std::vector<ByteRange>& ranges, std::uint64_t size) {
  std::uint64_t total = 0;
  for (const ByteRange& r : ranges) {
    // Comparing with the room left avoids overflowing the sum. Overlaps such as "0-99,0-99" on 100
    // bytes add to 200 and so get the whole file.
    if (r.length > size - total) return true;
    total += r.length;
  }
  return false;
}

}  // namespace

std::error_code make_error_code(RangeFailure failure) {
  static const RangeCategory category;
  return std::error_code(static_cast<int>(failure), category);
}

Result<std::vector<ByteRange>> ParseRange(std::string_view header, std::uint64_t size) {
  if (header.empty()) return std::vector<ByteRange>();
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return Fail(RangeFailure::Invalid);

  std::vector<std::string_view> elements = SplitElements(header.substr(kPrefix.size()));
  // Too many elements is not an error; the header is ignored.
  if (elements.size() > kMaxRanges) return std::vector<ByteRange>();

  std::vector<ByteRange> ranges;
  bool skipped = false;
  for (std::string_view element : elements) {
    ByteRange range;
    switch (ParseElement(element, size, range)) {
      case Outcome::Invalid: return Fail(RangeFailure::Invalid);
      case Outcome::NoOverlap: skipped = true; break;
      case Outcome::Range: ranges.push_back(range); break;
    }
  }
  // NoOverlap only when no element was satisfiable. "bytes=" with no elements returns an empty
  // list.
  if (ranges.empty() && skipped) return Fail(RangeFailure::NoOverlap);
  if (LargerThanFile(ranges, size)) return std::vector<ByteRange>();
  return ranges;
}

std::string ContentRange(const ByteRange& range, std::uint64_t size) {
  // The end is inclusive: {10, 90} with size 100 gives "bytes 10-99/100". ParseRange never yields
  // a length of 0.
  return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) + "/" +
         std::to_string(size);
}

namespace {

std::string RandomBoundary() {
  std::random_device random;
  std::string boundary;
  constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 30; ++i) {
    // Each draw gives its low 8 bits as two hex digits, so 30 draws make 60 characters.
    auto byte = static_cast<unsigned>(random()) & 0xffu;
    boundary.push_back(kHex[byte >> 4]);
    boundary.push_back(kHex[byte & 0xf]);
  }
  return boundary;
}

}  // namespace

ByterangesBody MultipartByteranges(const std::vector<ByteRange>& ranges, std::string_view partType,
                                   std::uint64_t size) {
  const std::string boundary = RandomBoundary();
  ByterangesBody body;
  body.contentType = "multipart/byteranges; boundary=" + boundary;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    std::string head;
    // The line end before a later delimiter belongs to that delimiter, so the previous range's
    // bytes end exactly where the range does.
    if (i > 0) head += "\r\n";
    head += "--";
    head += boundary;
    head += "\r\nContent-Range: " + ContentRange(ranges[i], size);
    head += "\r\nContent-Type: ";
    head += partType;
    head += "\r\n\r\n";
    body.heads.push_back(std::move(head));
  }
  body.closing = "\r\n--" + boundary + "--\r\n";
  return body;
}

}  // namespace sendarbor::http
