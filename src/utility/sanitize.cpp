/*
 * Filters client-supplied names down to an alphabet: Keep copies each character that passes and
 * drops the rest, and AllIn reports whether every character passes. Both walk the string one byte
 * at a time for ASCII and one decoded UTF-8 unit at a time otherwise, so a unit that does not
 * decode as valid is dropped by Keep and fails AllIn. AllIn looks ASCII bytes up in tables built
 * at compile time from the same predicates Keep calls, so the check and the sanitizer agree.
 */
#include "utility/sanitize.hpp"

#include "text/utf8.hpp"

#include <utf8proc.h>

namespace sendarbor::utility {
namespace {

constexpr bool IsLetterOrNumber(char32_t cp) {
  // Most names are ASCII: answer those without the Unicode tables.
  if (cp < 0x80) return (cp >= U'0' && cp <= U'9') || (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
  // Only letter and number categories pass, so combining marks (M*), punctuation, symbols and
  // spaces outside ASCII are removed.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

constexpr bool InFileNameAlphabet(char32_t cp) { return cp == U'-' || cp == U'_' || cp == U'.' || IsLetterOrNumber(cp); }

constexpr bool InDirectoryNameAlphabet(char32_t cp) {
  // With no "." in this alphabet, no element of a directory path can be "." or "..", while "/" and
  // "\" stay as separators.
  return cp == U'-' || cp == U'_' || cp == U'/' || cp == U'\\' || IsLetterOrNumber(cp);
}

// The ASCII part of an alphabet as a table, for the common all-ASCII name.
template <bool (*InAlphabet)(char32_t)>
struct AsciiTable {
  bool kept[128] = {};
  constexpr AsciiTable() {
    // Filled from the predicate itself, so the table cannot drift from the alphabet.
    for (char32_t c = 0; c < 128; ++c) kept[c] = InAlphabet(c);
  }
};
constexpr AsciiTable<InFileNameAlphabet> kFileAscii;
constexpr AsciiTable<InDirectoryNameAlphabet> kDirectoryAscii;

template <class InAlphabet>
std::string Keep(std::string_view s, InAlphabet inAlphabet) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      if (inAlphabet(static_cast<char32_t>(s[pos]))) out.push_back(s[pos]);
      ++pos;
      continue;
    }
    text::Utf8Unit unit = text::DecodeUtf8(s, pos);
    // The unit's original bytes are appended as they were, not re-encoded from the code point.
    if (unit.valid && inAlphabet(unit.codePoint)) out.append(s.substr(pos, unit.length));
    pos += unit.length;
  }
  return out;
}

template <class InAlphabet, class Table>
bool AllIn(std::string_view s, InAlphabet inAlphabet, const Table& ascii) {
  for (std::size_t pos = 0; pos < s.size();) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    if (byte < 0x80) {
      if (!ascii.kept[byte]) return false;
      ++pos;
      continue;
    }
    text::Utf8Unit unit = text::DecodeUtf8(s, pos);
    if (!unit.valid || !inAlphabet(unit.codePoint)) return false;
    pos += unit.length;
  }
  return true;
}

}  // namespace

std::string SanitizeFileName(std::string_view fileName) { return Keep(fileName, InFileNameAlphabet); }

std::string SanitizeDirectoryName(std::string_view path) { return Keep(path, InDirectoryNameAlphabet); }

bool IsFileNameClean(std::string_view fileName) { return AllIn(fileName, InFileNameAlphabet, kFileAscii); }

bool IsDirectoryNameClean(std::string_view path) { return AllIn(path, InDirectoryNameAlphabet, kDirectoryAscii); }

}  // namespace sendarbor::utility
