/*
 * Keeps one process-wide configuration object, fills it from a key=value file read line by line,
 * and lets CompleteDefaults add defaults and forced keys afterwards. NewConfiguration must run
 * first: AddValue and AddDefaultValue dereference the global store without a check, while lookups
 * through Lookup treat a missing store as having every key absent. Typed reads hand the stored
 * text to ParseInt or ParseBool, so an absent key parses the empty text and fails with the same
 * message as a malformed value.
 */
#include "config/config.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>

namespace sendarbor::config {
namespace {

std::unique_ptr<configuration> config;

// A line with its line feed must fit this many bytes; longer lines end reading.
constexpr std::size_t kMaxLine = 65536;

std::string_view Lookup(std::string_view key, bool* found) {
  // Before the configuration is read, every key is absent.
  if (!config) {
    *found = false;
    return {};
  }
  auto it = config->data.find(key);
  *found = it != config->data.end();
  return *found ? std::string_view(it->second) : std::string_view();
}

// Handles one line; returns false for a line that has no "=".
bool StoreLine(configuration& c, std::string_view line) {
  // A line starting with "#" is accepted without being stored; an empty line has no "=" and so
  // fails the whole load.
  if (!line.empty() && line.front() == '#') return true;
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view key = line.substr(0, eq);
  std::string_view rest = line.substr(eq + 1);
  // Only the text up to a second "=" is kept, so "A=b=c" stores "b" under "A"; a later line with
  // the same key overwrites the earlier value.
  std::string_view value = rest.substr(0, rest.find('='));
  c.data.insert_or_assign(std::string(key), std::string(value));
  return true;
}

}  // namespace

Result<void> configuration::loadConfig(const std::string& fileName) {
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (f == nullptr) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return {};
    return Error::FromErrno(err, "open", fileName);
  }
  std::string line;
  for (;;) {
    line.clear();
    int ch = 0;
    bool sawNewline = false;
    while ((ch = std::fgetc(f)) != EOF) {
      if (ch == '\n') {
        sawNewline = true;
        break;
      }
      // A longer line ends the reading silently; earlier lines count.
      if (line.size() == kMaxLine - 1) {
        std::fclose(f);
        return {};
      }
      line.push_back(static_cast<char>(ch));
    }
    if (!sawNewline && line.empty()) break;  // end of file (or a read failure)
    // Only a CR directly before a line feed is stripped; a final line without a line feed keeps
    // any trailing CR in its value.
    if (sawNewline && !line.empty() && line.back() == '\r') line.pop_back();
    if (!StoreLine(*this, line)) {
      std::fclose(f);
      return Error::Plain("error in config file, please check syntax");
    }
    // A last line without a line feed ends the loop once it has been stored.
    if (!sawNewline) break;
  }
  std::fclose(f);
  return {};
}

Result<void> NewConfiguration(const std::string& fileName) {
  // Replaces any earlier store, so values added before a second call are lost.
  config = std::make_unique<configuration>();
  return config->loadConfig(fileName);
}

void AddValue(const std::string& key, const std::string& value) { config->data.insert_or_assign(key, value); }

void AddDefaultValue(const std::string& key, const std::string& value) { config->data.try_emplace(key, value); }

std::string GetValue(std::string_view key) {
  bool found = false;
  std::string_view v = Lookup(key, &found);
  return found ? std::string(v) : std::string("KEY NOT FOUND!");
}

Result<std::int64_t> ParseInt(std::string_view text) {
  auto failure = [&](std::string_view why) {
    return Error::Plain("strconv.ParseInt: parsing \"" + std::string(text) + "\": " + std::string(why));
  };
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  // Read as unsigned, which takes no sign of its own: "+-1" and "--1" fail.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (digits.empty() || end != digits.data() + digits.size()) return failure("invalid syntax");
  // Negatives may reach 2^63 because the int64 minimum is -2^63: "9223372036854775808" fails, but
  // "-9223372036854775808" succeeds.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (ec == std::errc::result_out_of_range || magnitude > limit) return failure("value out of range");
  // Unsigned negation wraps, so a magnitude of 2^63 gives the minimum.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

Result<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return Error::Plain("strconv.ParseBool: parsing \"" + std::string(text) + "\": invalid syntax");
}

Result<std::int64_t> GetValueAsInt(std::string_view key) {
  bool found = false;
  return ParseInt(Lookup(key, &found));
}

Result<bool> GetValueAsBool(std::string_view key) {
  bool found = false;
  return ParseBool(Lookup(key, &found));
}

// Defaults fill only absent keys, so file values win, but UPLOAD_FOLDER and VERSION are
// overwritten whatever the file said.
void CompleteDefaults() {
  AddDefaultValue("IP", "0.0.0.0");
  AddDefaultValue("PORT", "5050");
  AddDefaultValue("DOWNLOAD_ONLY_MODE", "false");
  AddDefaultValue("MAX_FILE_NAME_LENGTH", "75");
  AddDefaultValue("MAX_FILE_SIZE", "0");
  AddDefaultValue("MAX_FILES", "50");
  AddDefaultValue("AUTOCLEAN_OLD_FILES", "0");
  AddDefaultValue("LOG_LEVEL", "error");
  AddDefaultValue("TLS_CERT", "");
  AddDefaultValue("TLS_KEY", "");
  AddDefaultValue("HTTP_REDIRECT_PORT", "");
  AddDefaultValue("UPLOAD_PASSWORD", "");
  AddDefaultValue("DOWNLOAD_PASSWORD", "");
  AddDefaultValue("MIN_FREE_SPACE", "0");
  AddDefaultValue("DRAIN_SECONDS", "0");
  AddValue("UPLOAD_FOLDER", "uploads");
  AddValue("VERSION", std::string(version));
}

}  // namespace sendarbor::config
