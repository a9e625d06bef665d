#pragma once
// The process-wide configuration store: text values under text keys, read
// from config.conf at start, completed with defaults, then only read.
#include "common/error.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace sendarbor::config {

// The program's version text, stored under VERSION.
inline constexpr std::string_view version = "1.3";

class configuration {
 public:
  // Reads fileName into data. A missing file leaves the store empty and is
  // no failure. Fails with the failure's text when the file cannot be opened
  // otherwise, and with "error in config file, please check syntax" at the
  // first line without "=" (the lines before it are stored). An over-long
  // line or a read failure ends the reading without failing.
  Result<void> loadConfig(const std::string& fileName);

  std::map<std::string, std::string, std::less<>> data;
};

// Creates the global store and loads fileName into it; fails as loadConfig
// does. The program stops on that failure; the store is usable either way.
Result<void> NewConfiguration(const std::string& fileName);
void AddValue(const std::string& key, const std::string& value);
// Sets key only when it is absent (a key holding the empty text is present).
void AddDefaultValue(const std::string& key, const std::string& value);
// The stored value, or "KEY NOT FOUND!" for an absent key.
std::string GetValue(std::string_view key);
// An absent key reads as the empty text, so it fails like any bad value.
Result<std::int64_t> GetValueAsInt(std::string_view key);
Result<bool> GetValueAsBool(std::string_view key);

// The parsers behind the typed look-ups, usable on their own.
Result<std::int64_t> ParseInt(std::string_view text);
Result<bool> ParseBool(std::string_view text);

// Fills the defaults and forced keys in their fixed order.
void CompleteDefaults();

}  // namespace sendarbor::config
