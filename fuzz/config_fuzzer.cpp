// The config.conf reader against a small reference reading of the same file,
// and the integer and boolean look-ups against reference parsers.
//
// A line without "=" fails the load: the reader must fail exactly where the
// reference finds such a line, and otherwise store what the reference stores.
#include "config/config.hpp"
#include "fuzz_support.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

using sendarbor::fuzz::Quote;
namespace config = sendarbor::config;

namespace {

using Store = std::map<std::string, std::string>;

std::string gPath;

// How the file must be read: lines end at "\n" (a "\r" right before it goes
// too), a line with its line end must fit 65,536 bytes and a last line
// without one 65,535 bytes, reading ends silently at the first longer line,
// "#" in the first place makes a comment, key and value are the first two
// "="-separated pieces. Nothing when a line has no "=".
std::optional<Store> ReferenceRead(std::string_view file) {
  Store store;
  std::size_t pos = 0;
  while (pos < file.size()) {
    const std::size_t lf = file.find('\n', pos);
    const bool hasLf = lf != std::string_view::npos;
    const std::size_t end = hasLf ? lf : file.size();
    const std::size_t bytes = end - pos + (hasLf ? 1 : 0);
    if (bytes > (hasLf ? 65536u : 65535u)) break;
    std::string_view line = file.substr(pos, end - pos);
    pos = hasLf ? lf + 1 : file.size();
    if (hasLf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(eq + 1);
    value = value.substr(0, value.find('='));
    store[std::string(line.substr(0, eq))] = std::string(value);
  }
  return store;
}

void WriteFile(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(gPath.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);
}

void CheckLoad(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const std::optional<Store> expected = ReferenceRead(file);
  WriteFile(data, size);
  config::configuration c;
  const sendarbor::Result<void> loaded = c.loadConfig(gPath);
  FUZZ_CHECK_NOTE(loaded.has_value() == expected.has_value(), "file " + Quote(file.substr(0, 200)));
  if (!expected) {
    FUZZ_CHECK(loaded.error().Text() == "error in config file, please check syntax");
    return;
  }
  const bool same = std::equal(c.data.begin(), c.data.end(), expected->begin(), expected->end());
  FUZZ_CHECK_NOTE(same, "file " + Quote(file.substr(0, 200)));
}

enum class IntOutcome { Value, Syntax, Range };

// An optional sign, then one or more decimal digits that fit 64 bits.
IntOutcome ReferenceInt(std::string_view text, int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return IntOutcome::Syntax;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return IntOutcome::Syntax;
  }
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  if (text.size() > 19) return IntOutcome::Range;
  __int128 magnitude = 0;
  for (char c : text) magnitude = magnitude * 10 + (c - '0');
  const __int128 signedValue = negative ? -magnitude : magnitude;
  if (signedValue < INT64_MIN || signedValue > INT64_MAX) return IntOutcome::Range;
  value = static_cast<int64_t>(signedValue);
  return IntOutcome::Value;
}

void CheckInt(std::string_view text) {
  int64_t expected = 0;
  const IntOutcome outcome = ReferenceInt(text, expected);
  const sendarbor::Result<int64_t> got = config::ParseInt(text);
  const std::string note = "text " + Quote(text);
  switch (outcome) {
    case IntOutcome::Value:
      FUZZ_CHECK_NOTE(got.has_value() && *got == expected, note);
      break;
    case IntOutcome::Syntax:
      FUZZ_CHECK_NOTE(got.has_error() && got.error().Text().ends_with("invalid syntax"), note);
      break;
    case IntOutcome::Range:
      FUZZ_CHECK_NOTE(got.has_error() && got.error().Text().ends_with("value out of range"), note);
      break;
  }
}

void CheckBool(std::string_view text) {
  static const std::map<std::string_view, bool> kSpellings = {
      {"1", true},     {"t", true},      {"T", true},      {"TRUE", true},  {"true", true},  {"True", true},
      {"0", false},    {"f", false},     {"F", false},     {"FALSE", false}, {"false", false}, {"False", false}};
  const sendarbor::Result<bool> got = config::ParseBool(text);
  const auto it = kSpellings.find(text);
  if (it != kSpellings.end()) {
    FUZZ_CHECK_NOTE(got.has_value() && *got == it->second, "text " + Quote(text));
  } else {
    FUZZ_CHECK_NOTE(got.has_error() && got.error().Text().ends_with("invalid syntax"), "text " + Quote(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPath = "/tmp/sendarbor-config-fuzz-" + std::to_string(::getpid()) + ".conf";
  std::atexit([] { std::remove(gPath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckLoad(data, size);
  // The first line also serves as a value for the typed look-ups.
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::string_view first = all.substr(0, std::min<size_t>(all.find('\n'), 64));
  CheckInt(first);
  CheckBool(first);
  return 0;
}
