#include "text/utf8.hpp"

#include <utf8proc.h>

namespace sendarbor::text {

Utf8Unit DecodeUtf8(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  // utf8proc accepts exactly the well-formed sequences (no overlong forms, no
  // surrogates, nothing above U+10FFFF) and fails on a truncated one.
  utf8proc_int32_t codePoint = -1;
  const utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                                                   static_cast<utf8proc_ssize_t>(s.size() - pos), &codePoint);
  if (length <= 0) return {U'\uFFFD', 1, false};
  return {static_cast<char32_t>(codePoint), static_cast<std::size_t>(length), true};
}

}  // namespace sendarbor::text
