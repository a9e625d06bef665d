/*
 * Implements the shared fuzz helpers: a reporter that prints the failed check and its note, a
 * quoting routine for those notes, and a strict UTF-8 decoder. WellFormedLength does all the
 * decoding; IsValidUtf8 and CountUnits only differ in what they do when it returns 0.
 */
#include "fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>

namespace sendarbor::fuzz {

void CheckFailed(const char* expr, const char* file, int line, std::string_view note) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, expr);
  if (!note.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(note.size()), note.data());
  std::abort();
}

std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // The quote and backslash are escaped too, so quotes inside the text can't end the output
    // early; a tab (0x09) becomes \x09.
    if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0x0f];
    }
  }
  return out + "\"";
}

std::size_t WellFormedLength(std::string_view s, std::size_t pos) {
  auto at = [&](std::size_t i) -> int {
    // Reading past the end gives -1, which fails every range test, so a cut-off sequence such as a
    // lone E1 at the end returns 0 rather than reading beyond s.
    return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : -1;
  };
  auto in = [](int b, int lo, int hi) { return b >= lo && b <= hi; };
  const int b0 = at(0);
  if (b0 < 0x80) return 1;
  // The second byte's range depends on the first (no overlong forms, no
  // surrogates, nothing above U+10FFFF); later bytes are 80..BF.
  int length = 0, lo = 0x80, hi = 0xBF;
  // Example: E0 A0 80 passes, since A0 is inside A0..BF, while E0 80 80 fails as an overlong form;
  // lead bytes 80..C1 and F5..FF land in the final else.
  if (in(b0, 0xC2, 0xDF)) {
    length = 2;
  } else if (b0 == 0xE0) {
    length = 3, lo = 0xA0;
  } else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
    length = 3;
  } else if (b0 == 0xED) {
    length = 3, hi = 0x9F;
  } else if (b0 == 0xF0) {
    length = 4, lo = 0x90;
  } else if (in(b0, 0xF1, 0xF3)) {
    length = 4;
  } else if (b0 == 0xF4) {
    length = 4, hi = 0x8F;
  } else {
    return 0;
  }
  if (!in(at(1), lo, hi)) return 0;
  for (int i = 2; i < length; ++i) {
    if (!in(at(i), 0x80, 0xBF)) return 0;
  }
  return static_cast<std::size_t>(length);
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t n = WellFormedLength(s, pos);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::size_t CountUnits(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); ++count) {
    const std::size_t n = WellFormedLength(s, pos);
    // An ill-formed byte moves on by one, so the loop always advances; "a", E1, "A" counts 3,
    // since E1 is not followed by a valid byte.
    pos += n == 0 ? 1 : n;
  }
  return count;
}

bool IsSubsequence(std::string_view part, std::string_view whole) {
  std::size_t i = 0;
  for (char c : whole) {
    // Matching each byte of part at its earliest chance is enough: part "ac" in whole "abc" ends
    // with i == 2, true.
    if (i < part.size() && part[i] == c) ++i;
  }
  return i == part.size();
}

}  // namespace sendarbor::fuzz
