#pragma once
// ASCII-only character helpers for protocol text (header names, parameter
// names, hex escapes): no locale, bytes outside ASCII are left alone.
#include <string>
#include <string_view>

namespace sendarbor::text {

// Space and tab: the optional whitespace of HTTP and MIME header values.
inline constexpr std::string_view kSpaceTab = " \t";
// The six whitespace characters of the C locale.
inline constexpr std::string_view kAsciiSpace = " \t\r\n\v\f";

constexpr char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// s with "A" to "Z" lower-cased.
inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}

// Case-insensitive comparison of ASCII letters (header and parameter names).
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

constexpr bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// s without the characters of chars at its start.
constexpr std::string_view TrimLeft(std::string_view s, std::string_view chars) {
  const std::size_t first = s.find_first_not_of(chars);
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

// s without the characters of chars at either end.
constexpr std::string_view Trim(std::string_view s, std::string_view chars) {
  s = TrimLeft(s, chars);
  return s.substr(0, s.find_last_not_of(chars) + 1);
}

// The value of a hexadecimal digit in either letter case, or -1.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool IsHexDigit(char c) { return HexValue(c) >= 0; }

}  // namespace sendarbor::text
