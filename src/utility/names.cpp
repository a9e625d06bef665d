#include "utility/names.hpp"

#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "utility/sanitize.hpp"
#include "utility/uuid.hpp"

namespace sendarbor::utility {
namespace {

constexpr std::size_t kUuidTextLength = 36;
// Linux refuses file names longer than this many bytes; Windows (NTFS)
// allows 255 UTF-16 units, which no name of 255 bytes exceeds.
constexpr std::size_t kMaxNameBytes = 255;
// The longest base whose temporary name still fits.
constexpr std::size_t kMaxBaseBytes = kMaxNameBytes - 1 - kUuidTextLength - kTempSuffix.size();

// The longest prefix of s that holds whole characters and at most maxBytes bytes.
std::string_view CutToBytes(std::string_view s, std::size_t maxBytes) {
  std::size_t end = 0;
  while (end < s.size()) {
    std::size_t next = end + text::DecodeUtf8(s, end).length;
    if (next > maxBytes) break;
    end = next;
  }
  return s.substr(0, end);
}

bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!text::IsHexDigit(c)) return false;
  }
  return true;
}

// The 36-character form: 8-4-4-4-12 hexadecimal digits.
bool IsHyphenatedUuid(std::string_view s) {
  if (s.size() != kUuidTextLength) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphenPlace ? s[i] != '-' : !text::IsHexDigit(s[i])) return false;
  }
  return true;
}

// Version and variant digits are not checked.
bool IsUuidText(std::string_view s) {
  switch (s.size()) {
    case 36:
      return IsHyphenatedUuid(s);
    case 32:
      return IsHex(s);
    case 38:  // "{...}" and the like: the outer two characters are ignored
      return IsHyphenatedUuid(s.substr(1, kUuidTextLength));
    case 45:
      return text::StartsWithIgnoreCase(s, "urn:uuid:") && IsHyphenatedUuid(s.substr(9));
    default:
      return false;
  }
}

}  // namespace

std::string truncateString(std::string_view str, std::int64_t length) {
  std::size_t end = 0;
  std::int64_t count = 0;
  while (end < str.size()) {
    end += text::DecodeUtf8(str, end).length;
    if (++count >= length) break;
  }
  return std::string(str.substr(0, end));
}

std::string GenerateSaveFileName(std::string_view fileName, std::int64_t maxLength) {
  std::string base = truncateString(SanitizeFileName(fileName), maxLength);
  std::string name(CutToBytes(base, kMaxBaseBytes));
  name += '_';
  name += NewUuidV4();
  return name;
}

std::string GetOriginalFileName(std::string_view fileName) {
  std::size_t cut = fileName.rfind('_');
  std::string_view last = cut == std::string_view::npos ? fileName : fileName.substr(cut + 1);
  if (!IsUuidText(last)) return std::string(fileName);
  return cut == std::string_view::npos ? std::string() : std::string(fileName.substr(0, cut));
}

bool IsTemporaryName(std::string_view name) { return name.ends_with(kTempSuffix); }

bool IsNameShown(std::string_view name, bool isDirectory) {
  if (IsTemporaryName(name)) return false;
  return isDirectory ? IsDirectoryNameClean(name) : IsFileNameClean(name);
}

}  // namespace sendarbor::utility
