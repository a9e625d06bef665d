/*
 * Checks how configuration files become a key-value store: one entry per line, split at the first
 * equals sign, with comment lines, CR LF endings, repeated keys and a 65,535-byte line limit, and
 * a line without an equals sign that fails the load while keeping the entries before it. Further
 * tests cover the error for a path that cannot be opened, the defaults CompleteDefaults adds after
 * NewConfiguration, the keys it overwrites whatever the file said, and the integer and boolean
 * parsing behind the typed lookups. WriteTemp gives each file case its own temporary folder, and
 * RemoveTemp deletes that folder once the file is loaded.
 */
#include "config/config.hpp"
#include "support/system.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace sendarbor::config {
namespace {

// Each call makes a new folder, so no two cases share a file. Binary mode writes CR bytes and line
// feeds exactly as given. The temporary ofstream is flushed and closed at the end of its
// statement, before the name is returned.
std::string WriteTemp(const std::string& content) {
  std::string name = testing::MakeTempFolder("sendarbor-config-") + "/config.conf";
  std::ofstream(name, std::ios::binary) << content;
  return name;
}

// Removes a file of WriteTemp with its folder.
void RemoveTemp(const std::string& path) {
  // The error_code overload keeps a failed removal from throwing, so a cleanup failure never fails
  // a test.
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ec);
}

// Loads content into a fresh configuration and returns it so its data can be compared. A failed
// load is recorded as a test failure, but the partly filled store is still returned.
configuration Load(const std::string& content) {
  std::string path = WriteTemp(content);
  configuration c;
  EXPECT_TRUE(c.loadConfig(path));
  RemoveTemp(path);
  return c;
}

using Map = std::map<std::string, std::string, std::less<>>;

// Each case gives the whole expected store, so an extra key such as "PORT " or a value holding a
// CR byte fails the map comparison as well.
TEST(ConfigFile, LineRules) {
  // 5 + 70,000 + 1 bytes is far over the limit, so reading stops at this line and the B=2 after it
  // is never stored, yet the load still reports success.
  std::string longLine = "LONG=" + std::string(70000, 'x') + "\n";
  // 4 bytes of "FIT=" plus 65,531 y's make the 65,535-byte limit exactly. The last case adds one z
  // for 65,536, and then nothing is stored at all, not even a shortened value.
  std::string fits = "FIT=" + std::string(65535 - 4, 'y');  // 65,535 bytes, no line feed
  struct Case {
    const char* name;
    std::string text;
    Map want;
  } cases[] = {
      {"plain entry", "PORT=8080\n", {{"PORT", "8080"}}},
      {"no final line feed", "PORT=8080", {{"PORT", "8080"}}},
      {"further equals signs dropped", "A=b=c\n", {{"A", "b"}}},
      {"double equals gives empty value", "A==b\n", {{"A", ""}}},
      {"empty value", "PORT=\n", {{"PORT", ""}}},
      {"empty key", "=x\n", {{"", "x"}}},
      {"spaces are kept", "PORT = 8080\n", {{"PORT ", " 8080"}}},
      {"keys are case-sensitive", "port=1\n", {{"port", "1"}}},
      {"comment skipped even with equals", "#PORT=1\nIP=x\n", {{"IP", "x"}}},
      {"space then hash is no comment", " #A=1\n", {{" #A", "1"}}},
      {"CR LF like LF", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"CR elsewhere stays", "A=1\r\r\nB=\r2\n", {{"A", "1\r"}, {"B", "\r2"}}},
      {"last line wins", "A=1\nA=2\n", {{"A", "2"}}},
      {"byte-order mark stays in the first key", "\xEF\xBB\xBF" "A=1\n", {{"\xEF\xBB\xBF" "A", "1"}}},
      {"over-long line ends reading silently", "A=1\n" + longLine + "B=2\n", {{"A", "1"}}},
      {"a last line of 65,535 bytes fits", fits, {{"FIT", std::string(65535 - 4, 'y')}}},
      {"a last line of 65,536 bytes does not", fits + "z", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Load fails the test by itself if loadConfig reports an error, so every row here must load
    // successfully.
    EXPECT_EQ(Load(c.text).data, c.want);
  }
}

// Unlike in LineRules, these lines are syntax errors, not skipped lines: an empty line counts, and
// so does text that only looks like a comment because its '#' is not in the first column.
TEST(ConfigFile, LineWithoutEqualsSignFailsTheLoad) {
  struct Case {
    const char* name;
    std::string text;
    Map storedBefore;  // what the lines before the faulty one left
  } cases[] = {
      {"empty line between entries", "A=1\n\nB=2\n", {{"A", "1"}}},
      {"two line feeds at the end", "A=1\n\n", {{"A", "1"}}},
      {"only a line feed", "\n", {}},
      {"space instead of equals", "PORT 5050\n", {}},
      {"only spaces", "   \n", {}},
      {"space then hash is no comment", " #x\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteTemp(c.text);
    configuration loaded;
    // The store is inspected after the failure. Entries read before the faulty line stay in it, so
    // an error does not mean an empty store.
    Result<void> result = loaded.loadConfig(path);
    // The file is removed before the assertions, so an ASSERT that ends the test early does not
    // leave the folder behind.
    RemoveTemp(path);
    ASSERT_TRUE(result.has_error());
    EXPECT_EQ(result.error().Text(), "error in config file, please check syntax");
    EXPECT_EQ(loaded.data, c.storedBefore);
  }
}

// A missing file counts as success (see the next test), so this test needs a failure of a
// different kind to reach the error path.
TEST(ConfigFile, FileThatCannotBeOpenedFailsTheLoadNamingIt) {
#ifdef _WIN32
  GTEST_SKIP() << "names past the system's length limit are refused differently on Windows";
#else
  // A name longer than any file system allows: the open fails, and not
  // because the file is missing.
  const std::string path = "/tmp/" + std::string(300, 'c') + ".conf";
  Result<void> result = NewConfiguration(path);
  ASSERT_TRUE(result.has_error());
  // The expected text comes from the same Error::FromErrno call with operation "open" and the
  // path, so it holds whatever wording the platform gives ENAMETOOLONG.
  EXPECT_EQ(result.error().Text(), Error::FromErrno(ENAMETOOLONG, "open", path).Text());
#endif
}

TEST(ConfigFile, MissingFileLeavesStoreEmptyAndDefaultsApply) {
  // A missing file is not an error. The store stays empty, and CompleteDefaults then supplies each
  // key listed in want.
  ASSERT_TRUE(NewConfiguration("/nonexistent/config.conf"));
  CompleteDefaults();
  Map want = {{"IP", "0.0.0.0"},       {"PORT", "5050"},     {"DOWNLOAD_ONLY_MODE", "false"},
              {"MAX_FILE_NAME_LENGTH", "75"}, {"MAX_FILE_SIZE", "0"}, {"MAX_FILES", "50"},
              {"AUTOCLEAN_OLD_FILES", "0"},   {"LOG_LEVEL", "error"}, {"UPLOAD_FOLDER", "uploads"},
              {"DRAIN_SECONDS", "0"},         {"VERSION", "1.3"}};
  for (const auto& [k, v] : want) EXPECT_EQ(GetValue(k), v) << k;
  // GetValue does not fail on an absent key; it returns this fixed text instead.
  EXPECT_EQ(GetValue("ABSENT"), "KEY NOT FOUND!");
}

// "PORT=" stores an empty value, and CompleteDefaults keeps it instead of filling in 5050.
// UPLOAD_FOLDER and VERSION are replaced by their defaults whatever the file held.
TEST(ConfigFile, FileValuesKeepOverDefaultsButNotOverForcedKeys) {
  std::string path = WriteTemp("PORT=\nUPLOAD_FOLDER=data\nVERSION=9\n");
  ASSERT_TRUE(NewConfiguration(path));
  // The values are already in the store, so the file can go before the defaults are applied.
  RemoveTemp(path);
  CompleteDefaults();
  EXPECT_EQ(GetValue("PORT"), "");
  EXPECT_EQ(GetValue("UPLOAD_FOLDER"), "uploads");
  EXPECT_EQ(GetValue("VERSION"), "1.3");
}

// ParseInt takes an optional sign followed by decimal digits that must fill the whole string,
// within the int64 range. Leading zeros pass; spaces, underscores, a hex prefix, an empty string,
// a lone sign and a doubled sign all fail.
TEST(ConfigLookups, Integers) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t value;
  } cases[] = {
      {"7", true, 7},
      {"+7", true, 7},
      {"007", true, 7},
      {"-5", true, -5},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {" 7", false, 0},
      {"7 ", false, 0},
      {"1_000", false, 0},
      {"0x10", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"--1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseInt(c.text);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.value);
    } else {
      // Every error text quotes the input: for "0x10" it must contain "0x10" with its double
      // quotes.
      EXPECT_NE(r.error().Text().find(std::string("\"") + c.text + "\""), std::string::npos);
    }
  }
  EXPECT_NE(ParseInt("x").error().Text().find("invalid syntax"), std::string::npos);
  // The wording tells overflow from bad syntax. Twenty nines is above INT64_MAX, which has 19
  // digits, so the error reads "value out of range", not "invalid syntax".
  EXPECT_NE(ParseInt("99999999999999999999").error().Text().find("value out of range"), std::string::npos);
}

// The six true and six false spellings listed all parse. Mixed case such as tRUE, words such as
// yes or on, a leading space and the empty string are all "invalid syntax".
TEST(ConfigLookups, Booleans) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(t)) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseBool(f)) << f;
  for (const char* bad : {"yes", "on", "tRUE", " true", ""}) {
    auto r = ParseBool(bad);
    ASSERT_TRUE(r.has_error()) << bad;
    EXPECT_NE(r.error().Text().find("invalid syntax"), std::string::npos);
  }
}

TEST(ConfigLookups, AbsentKeyIsAnError) {
  // This loads no file and applies no defaults. The store must not keep what earlier tests added,
  // because MAX_FILES and DOWNLOAD_ONLY_MODE are expected to be absent here.
  NewConfiguration("/nonexistent/config.conf");
  // Unlike GetValue, the typed lookups report an absent key as an error.
  EXPECT_TRUE(GetValueAsInt("MAX_FILES").has_error());
  EXPECT_TRUE(GetValueAsBool("DOWNLOAD_ONLY_MODE").has_error());
  AddValue("EMPTY", "");
  EXPECT_EQ(GetValue("EMPTY"), "");
  // AddDefaultValue leaves a key that is already present alone, even when its stored value is
  // empty.
  AddDefaultValue("EMPTY", "x");
  EXPECT_EQ(GetValue("EMPTY"), "");
}

}  // namespace
}  // namespace sendarbor::config
