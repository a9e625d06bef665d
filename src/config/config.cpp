#include "config/config.hpp"

#include "logger/general_log.hpp"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>

namespace sendarbor::config {
namespace {

std::unique_ptr<configuration> config;

// A line with its line feed must fit this many bytes; longer lines end reading.
constexpr std::size_t kMaxLine = 65536;

std::string_view Lookup(std::string_view key, bool* found) {
  auto it = config->data.find(key);
  *found = it != config->data.end();
  return *found ? std::string_view(it->second) : std::string_view();
}

// Handles one line; returns false for a line that has no "=".
bool StoreLine(configuration& c, std::string_view line) {
  if (!line.empty() && line.front() == '#') return true;
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view key = line.substr(0, eq);
  std::string_view rest = line.substr(eq + 1);
  std::string_view value = rest.substr(0, rest.find('='));
  c.data.insert_or_assign(std::string(key), std::string(value));
  return true;
}

}  // namespace

void configuration::loadConfig(const std::string& fileName) {
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (f == nullptr) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return;
    logger::Fatal(Error::FromErrno(err, "open", fileName).Text());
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
        return;
      }
      line.push_back(static_cast<char>(ch));
    }
    if (!sawNewline && line.empty()) break;  // end of file (or a read failure)
    if (sawNewline && !line.empty() && line.back() == '\r') line.pop_back();
    if (!StoreLine(*this, line)) {
      std::fclose(f);
      logger::Fatal("error in config file, please check syntax");
    }
    if (!sawNewline) break;
  }
  std::fclose(f);
}

void NewConfiguration(const std::string& fileName) {
  config = std::make_unique<configuration>();
  config->loadConfig(fileName);
}

void AddValue(const std::string& key, const std::string& value) { config->data.insert_or_assign(key, value); }

void AddDefaultValue(const std::string& key, const std::string& value) { config->data.try_emplace(key, value); }

std::string GetValue(std::string_view key) {
  bool found = false;
  std::string_view v = Lookup(key, &found);
  return found ? std::string(v) : std::string("KEY NOT FOUND!");
}

Result<std::int64_t> ParseInt(std::string_view text) {
  auto syntax = [&] { return Error("strconv.ParseInt: parsing \"" + std::string(text) + "\": invalid syntax"); };
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return syntax();
  // Accumulate as a negative number so that the minimum fits.
  std::int64_t acc = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return syntax();
    int d = c - '0';
    if (acc < (std::numeric_limits<std::int64_t>::min() + d) / 10) overflow = true;
    if (!overflow) acc = acc * 10 - d;
  }
  if (overflow || (!negative && acc == std::numeric_limits<std::int64_t>::min())) {
    return Error("strconv.ParseInt: parsing \"" + std::string(text) + "\": value out of range");
  }
  return negative ? acc : -acc;
}

Result<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return Error("strconv.ParseBool: parsing \"" + std::string(text) + "\": invalid syntax");
}

Result<std::int64_t> GetValueAsInt(std::string_view key) {
  bool found = false;
  return ParseInt(Lookup(key, &found));
}

Result<bool> GetValueAsBool(std::string_view key) {
  bool found = false;
  return ParseBool(Lookup(key, &found));
}

void CompleteDefaults() {
  AddDefaultValue("IP", "0.0.0.0");
  AddDefaultValue("PORT", "5050");
  AddDefaultValue("DOWNLOAD_ONLY_MODE", "false");
  AddDefaultValue("MAX_FILE_NAME_LENGTH", "75");
  AddDefaultValue("MAX_FILE_SIZE", "0");
  AddDefaultValue("MAX_FILES", "50");
  AddDefaultValue("AUTOCLEAN_OLD_FILES", "0");
  AddDefaultValue("LOG_LEVEL", "error");
  AddValue("UPLOAD_FOLDER", "uploads");
  AddValue("VERSION", std::string(version));
}

}  // namespace sendarbor::config
