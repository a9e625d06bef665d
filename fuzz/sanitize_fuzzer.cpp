// The name sanitizers, the stored-name scheme and its reversal.
//
// Properties: sanitized names are clean by the matching Is*Clean check,
// valid UTF-8, a subsequence of the input, and unchanged by a second pass;
// the two alphabets differ only in ".", "/" and "\"; truncateString keeps
// whole characters; and a stored name always turns back into its base.
//
// Input: one byte for MAX_FILE_NAME_LENGTH, then the name.
#include "fuzz_support.hpp"
#include "utility/names.hpp"
#include "utility/sanitize.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

using sendarbor::fuzz::CountUnits;
using sendarbor::fuzz::IsSubsequence;
using sendarbor::fuzz::IsValidUtf8;
using sendarbor::fuzz::Quote;
namespace utility = sendarbor::utility;

namespace {

std::string Without(std::string_view s, std::string_view chars) {
  std::string out;
  for (char c : s) {
    if (chars.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

void CheckSanitizers(std::string_view name) {
  const std::string file = utility::SanitizeFileName(name);
  const std::string dir = utility::SanitizeDirectoryName(name);
  const std::string note = Quote(name) + " gave " + Quote(file) + " and " + Quote(dir);

  FUZZ_CHECK_NOTE(utility::IsFileNameClean(file) && utility::IsDirectoryNameClean(dir), note);
  FUZZ_CHECK_NOTE(IsValidUtf8(file) && IsValidUtf8(dir), note);
  FUZZ_CHECK_NOTE(IsSubsequence(file, name) && IsSubsequence(dir, name), note);
  FUZZ_CHECK_NOTE(utility::SanitizeFileName(file) == file && utility::SanitizeDirectoryName(dir) == dir, note);
  FUZZ_CHECK_NOTE(file.find_first_of("/\\") == std::string::npos, note);
  FUZZ_CHECK_NOTE(dir.find_first_of(".:") == std::string::npos, note);
  FUZZ_CHECK_NOTE(utility::IsFileNameClean(name) == (file == name), note);
  FUZZ_CHECK_NOTE(utility::IsDirectoryNameClean(name) == (dir == name), note);
  // Letters, numbers, "-" and "_" are in both alphabets.
  FUZZ_CHECK_NOTE(Without(file, ".") == Without(dir, "/\\"), note);
}

void CheckTruncate(std::string_view name, int64_t length) {
  const std::string cut = utility::truncateString(name, length);
  const std::string note = Quote(name) + " to " + std::to_string(length) + " gave " + Quote(cut);
  FUZZ_CHECK_NOTE(name.starts_with(cut), note);
  const std::size_t units = CountUnits(name);
  const std::size_t wanted = name.empty() ? 0 : std::min<std::size_t>(std::max<int64_t>(length, 1), units);
  FUZZ_CHECK_NOTE(CountUnits(cut) == wanted, note);
  // The cut falls between characters: no well-formed sequence is split.
  FUZZ_CHECK_NOTE(CountUnits(cut) + CountUnits(name.substr(cut.size())) == units, note);
}

void CheckOriginalName(std::string_view name) {
  const std::string original = utility::GetOriginalFileName(name);
  const std::string note = Quote(name) + " gave " + Quote(original);
  FUZZ_CHECK_NOTE(name.starts_with(original), note);
  if (original.size() < name.size()) {
    // Only a "_" and a UUID-shaped last piece go (or a name that is only one).
    std::string_view tail = name.substr(original.size());
    if (tail.front() == '_') {
      tail.remove_prefix(1);
    } else {
      FUZZ_CHECK_NOTE(original.empty(), note);
    }
    FUZZ_CHECK_NOTE(tail.find('_') == std::string_view::npos, note);
    FUZZ_CHECK_NOTE(tail.size() == 32 || tail.size() == 36 || tail.size() == 38 || tail.size() == 45, note);
  }
  if (utility::IsFileNameClean(name)) FUZZ_CHECK_NOTE(utility::IsFileNameClean(original), note);
  if (IsValidUtf8(name)) FUZZ_CHECK_NOTE(IsValidUtf8(original), note);
}

// A UUID-shaped text made from the input, so that runs repeat.
std::string UuidFrom(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    const auto b = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
    out += kHex[(b + i) & 0x0f];
  }
  return out;
}

void CheckStoredName(std::string_view name, int64_t maxLength) {
  const std::string base = utility::truncateString(utility::SanitizeFileName(name), maxLength);
  const std::string stored = base + "_" + UuidFrom(name);
  FUZZ_CHECK_NOTE(utility::GetOriginalFileName(stored) == base, Quote(stored));

  const std::string generated = utility::GenerateSaveFileName(name, maxLength);
  const std::string note = Quote(name) + " gave " + Quote(generated);
  FUZZ_CHECK_NOTE(utility::IsFileNameClean(generated) && IsValidUtf8(generated), note);
  FUZZ_CHECK_NOTE(generated.size() + utility::kTempSuffix.size() <= 255, note);
  const std::string original = utility::GetOriginalFileName(generated);
  FUZZ_CHECK_NOTE(base.starts_with(original) && generated.size() == original.size() + 37, note);
  FUZZ_CHECK_NOTE(original == base || base.size() > 255 - 41, note);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Lengths from -8 to 247, so that 0 and negative limits come up too.
  const int64_t length = static_cast<int64_t>(data[0]) - 8;
  const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckSanitizers(name);
  CheckTruncate(name, length);
  CheckOriginalName(name);
  CheckStoredName(name, length);
  return 0;
}
