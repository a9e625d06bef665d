#pragma once
// UTF-8 decoding that treats every byte of a malformed sequence (overlong
// forms, surrogates, values above U+10FFFF, truncated sequences) as one
// invalid unit of length 1.
#include <cstddef>
#include <string_view>

namespace sendarbor::text {

struct Utf8Unit {
  char32_t codePoint;  // U+FFFD when invalid
  std::size_t length;  // bytes consumed, at least 1
  bool valid;
};

// Decodes the unit that starts at s[pos]; pos must be < s.size().
Utf8Unit DecodeUtf8(std::string_view s, std::size_t pos);

}  // namespace sendarbor::text
