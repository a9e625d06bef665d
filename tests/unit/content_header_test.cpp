/*
 * Checks GetFullFilepathFromContentHeader, which turns a Content-Disposition style header into the
 * folder part of the uploaded file's name. The name comes from filename or from the extended
 * filename* form, and its last level is dropped. Backslashes also separate levels, and spaces,
 * dots, colons, control bytes, leading separators and climbing levels are removed. Each accepted
 * result is compared in the system's own separator form through Native, and StaysInUserFolder
 * checks with JoinPath that it lands in or below uploads/public. Headers the MIME parameter parser
 * refuses come back as errors carrying the parser's message.
 */
#include "utility/content_header.hpp"

#include "platform/path_separator.hpp"
#include "support/system.hpp"
#include "utility/paths.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sendarbor::utility {
namespace {

// Results are written with "/" and compared as the system writes them (with
// "\" on Windows).
using testing::Native;

// Written with '/', so Native can convert it before it is compared with what JoinPath produced.
constexpr std::string_view kUserFolder = "uploads/public";

// Whether folder, joined to the user folder, names the user folder or a place below it.
bool StaysInUserFolder(const std::string& folder) {
  // An empty folder joins to the user folder itself, which the first comparison accepts.
  const std::string joined = JoinPath({kUserFolder, folder});
  const std::string user = Native(std::string(kUserFolder));
  // Requiring a separator after the prefix keeps a sibling such as uploads/publicity from counting
  // as inside.
  return joined == user || joined.starts_with(user + platform::kPathSeparator);
}

// The folder never includes the file name. An empty result, as for a bare name or no name at all,
// means the file goes straight into the user folder. Continuations filename*0 and filename*1 are
// joined in order before splitting, so photos/ plus 2024/b.jpg gives photos/2024. In the extended
// form a percent-encoded '/' splits levels like a literal one.
TEST(GetFullFilepathFromContentHeader, TakesTheSanitizedFolderPart) {
  const struct {
    const char* name;
    std::string header;
    std::string folder;
  } cases[] = {
      {"nested relative path", R"(form-data; name="files"; filename="photos/2024/b.jpg")", "photos/2024"},
      {"bare file name", R"(form-data; name="files"; filename="b.jpg")", ""},
      {"no file name", R"(form-data; name="files")", ""},
      {"empty file name", R"(form-data; name="files"; filename="")", ""},
      {"spaces and dots removed", R"(form-data; name="files"; filename="My Docs/v1.2/a.txt")", "MyDocs/v12"},
      {"backslashes separate levels too", R"(form-data; name="files"; filename="photos\2024\b.jpg")", "photos/2024"},
      {"extended UTF-8 name wins over the plain one",
       "form-data; name=\"files\"; filename=\"plain/a.txt\"; filename*=UTF-8''%C3%A9t%C3%A9%2Fa.txt",
       "\xC3\xA9t\xC3\xA9"},
      {"continuations joined", R"(form-data; name="files"; filename*0="photos/"; filename*1="2024/b.jpg")",
       "photos/2024"},
      {"drive name loses its colon", R"(form-data; filename="C:\Users\me\a.txt")", "C/Users/me"},
      {"trailing separator", R"(form-data; filename="photos/2024/")", "photos/2024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> folder = GetFullFilepathFromContentHeader(c.header);
    // On failure the parser's own reason is printed next to the assertion.
    ASSERT_TRUE(folder.has_value()) << folder.error().Text();
    EXPECT_EQ(*folder, Native(c.folder));
    EXPECT_TRUE(StaysInUserFolder(*folder)) << *folder;
  }
}

// Every row would climb out or reach an absolute place if taken literally, yet each joined result
// stays below the user folder. For example, a/../../../b/c.txt keeps only b: levels that would
// rise above the user folder are dropped instead of being followed upward.
TEST(GetFullFilepathFromContentHeader, KeepsHostileNamesInsideTheUserFolder) {
  const struct {
    const char* name;
    std::string header;
    std::string joined;  // the folder joined to the user folder
  } cases[] = {
      {"../ at the start", R"(form-data; filename="../x/y.txt")", "uploads/public/x"},
      {"..\\ at the start", R"(form-data; filename="..\..\x\y.txt")", "uploads/public/x"},
      {"deep climb", R"(form-data; filename="../../../../etc/cron.d/job")", "uploads/public/etc/crond"},
      {"absolute path", R"(form-data; filename="/etc/passwd")", "uploads/public/etc"},
      {"climb in the middle", R"(form-data; filename="a/../../../b/c.txt")", "uploads/public/b"},
      {"percent-encoded dots in the extended form", "form-data; filename*=UTF-8''%2E%2E%2F%2E%2E%2Fx%2Fy.txt",
       "uploads/public/x"},
      {"dots only", R"(form-data; filename="../../..")", "uploads/public"},
      {"NUL and control bytes", "form-data; filename*=UTF-8''a%00b%0A%2Fc.txt", "uploads/public/ab"},
      {"UNC share name", R"(form-data; filename="\\server\share\x.txt")", "uploads/public/server/share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> folder = GetFullFilepathFromContentHeader(c.header);
    ASSERT_TRUE(folder.has_value()) << folder.error().Text();
    // No dot may remain anywhere in the folder, so no ".." level can survive in any form; this is
    // also why cron.d comes back as crond.
    EXPECT_EQ(folder->find('.'), std::string::npos) << *folder;
    // The joined path is compared as well, since that is where the file would really land.
    EXPECT_EQ(JoinPath({kUserFolder, *folder}), Native(c.joined));
  }
}

// Parser errors are passed on with the parser's exact text. A header with nothing before its first
// ';' has no media type, and a second filename parameter is refused instead of one of the two
// being chosen.
TEST(GetFullFilepathFromContentHeader, FailsOnUnparsableHeaders) {
  const struct {
    const char* name;
    std::string header;
    std::string error;
  } cases[] = {
      {"empty", "", "mime: no media type"},
      {"no disposition type", R"(; filename="a/b.txt")", "mime: no media type"},
      {"malformed parameter", R"(form-data; filename)", "mime: invalid media parameter"},
      {"unterminated quote", R"(form-data; filename="a/b.txt)", "mime: invalid media parameter"},
      {"file name given twice", R"(form-data; filename="a/b.txt"; filename="c/d.txt")",
       "mime: duplicate parameter name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> folder = GetFullFilepathFromContentHeader(c.header);
    ASSERT_TRUE(folder.has_error());
    EXPECT_EQ(folder.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace sendarbor::utility
