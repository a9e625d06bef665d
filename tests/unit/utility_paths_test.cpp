/*
 * Checks how paths are joined and how folder and file names sent by clients are cleaned before
 * they are joined. JoinPath and JoinRelative are tested on tables of rows, each holding a name,
 * the expected path and the actual result. The expected path is always written with "/" and passed
 * through Native, so one table works on every platform. The hostile-input tests pass query and
 * upload values through SanitizeDirectoryName, SanitizeFileName and the client-name splitters,
 * then join them under kUserFolder. They check both the exact result and, with StaysInUserFolder,
 * that the text never climbs above the user folder.
 */
#include "platform/path_separator.hpp"
#include "support/system.hpp"
#include "text/client_names.hpp"
#include "utility/paths.hpp"
#include "utility/sanitize.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sendarbor::utility {
namespace {

using testing::Native;

// Results are written with "/" and compared as the system writes them (with
// "\" on Windows).
const std::string kUserFolder = "uploads/public";

// ---- JoinPath ---------------------------------------------------------------

TEST(JoinPath, JoinsNonEmptyElementsAndCleans) {
  // got holds the result that JoinPath computed while the table was built, so every call has
  // already run before the loop, which only compares.
  const struct {
    const char* name;
    std::string want;
    std::string got;
  } cases[] = {
      {"user folder, folder, file", "uploads/public/photos/2024/b.jpg",
       JoinPath({kUserFolder, "photos/2024", "b.jpg"})},
      {"empty folder left out", "uploads/public/b.jpg", JoinPath({kUserFolder, "", "b.jpg"})},
      {"empty file left out", "uploads/public/photos", JoinPath({kUserFolder, "photos", ""})},
      {"all empty", "", JoinPath({"", ""})},
      {"no elements", "", JoinPath({})},
      {"backslash folder", "uploads/public/photos/2024", JoinPath({kUserFolder, "photos\\2024"})},
      {"later separator does not make it absolute", "uploads/public/x", JoinPath({kUserFolder, "/x"})},
      {"later backslash does not make it absolute", "uploads/public/x", JoinPath({kUserFolder, "\\x\\"})},
      {"first element decides: absolute", "/srv/x", JoinPath({"/srv", "x"})},
      {"first non-empty element decides", "/x", JoinPath({"", "/x"})},
      {"separator-only folder", "uploads/public", JoinPath({kUserFolder, "/"})},
      {"trailing separators", "uploads/public/a", JoinPath({"uploads/public/", "a/"})},
      {"dot-dot steps up", "uploads/x", JoinPath({kUserFolder, "../x"})},
      {"file dot-dot names the parent", "uploads/public", JoinPath({kUserFolder, "a", ".."})},
      {"relative dot-dot stays", "../a", JoinPath({"..", "a"})},
  };
  for (const auto& c : cases) {
    // All rows share one EXPECT_EQ, so the trace names the row that failed.
    SCOPED_TRACE(c.name);
    // got must already use the platform separator; Native turns the slash form of want into that
    // form before the comparison.
    EXPECT_EQ(c.got, Native(c.want));
  }
}

// JoinRelative differs from JoinPath in two ways: an empty result reads "." (the root itself), and
// a leading separator never makes the path absolute. ".." may still step above the root as text.
TEST(JoinRelative, StaysRelativeToTheRoot) {
  const struct {
    const char* name;
    std::string want;
    std::string got;
  } cases[] = {
      {"nothing is the root itself", ".", JoinRelative({})},
      {"empty elements are the root", ".", JoinRelative({"", ""})},
      {"folder and file", "photos/2024/b.jpg", JoinRelative({"photos/2024", "b.jpg"})},
      {"leading separator stays relative", "x/y", JoinRelative({"/x", "y"})},
      {"leading backslash stays relative", "x", JoinRelative({"\\x\\"})},
      {"dot-dot file names the parent", "a", JoinRelative({"a/b", ".."})},
      {"dot-dot may step above the root", "..", JoinRelative({"", ".."})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, Native(c.want));
  }
}

// ---- Hostile inputs ---------------------------------------------------------

// Whether a joined path is the user folder or lies below it, by text.
bool StaysInUserFolder(const std::string& path) {
  // The path passes only if it equals the user folder or starts with it followed by one separator.
  // A sibling such as "uploads/publicity" therefore fails the prefix test.
  const std::string user = Native(kUserFolder);
  // The separator is taken from the platform so that the check matches what Native and JoinPath
  // produce.
  const std::string sep(1, platform::kPathSeparator);
  if (path != user && path.rfind(user + sep, 0) != 0) return false;
  // Any whole ".." element, inside the path or at its end, rejects the path. A name such as
  // "....etcpasswd" still passes, because its dots are not an element of their own.
  return path.find(sep + ".." + sep) == std::string::npos && !path.ends_with(sep + "..");
}

// The rows show how each sanitizer behaves. The folder sanitizer drops ".." elements and NUL bytes
// but keeps separators between the names that remain, so "a", NUL, "/../../etc" becomes "a/etc".
// The file sanitizer removes separators but keeps dots, so "../../etc/passwd" becomes
// "....etcpasswd".
TEST(HostileInput, QueryParametersStayInsideTheUserFolder) {
  // The read side: "folder" through SanitizeDirectoryName, "file" through
  // SanitizeFileName, then joined to the user folder.
  const struct {
    const char* attack;
    std::string folder;
    std::string file;
    std::string want;
  } cases[] = {
      {"../ in folder", "../../etc", "passwd", "uploads/public/etc/passwd"},
      {"..\\ in folder", "..\\..\\etc", "passwd", "uploads/public/etc/passwd"},
      {"absolute /etc folder", "/etc", "passwd", "uploads/public/etc/passwd"},
      {"absolute backslash folder", "\\etc", "", "uploads/public/etc"},
      {"../ in file", "", "../../etc/passwd", "uploads/public/....etcpasswd"},
      {"..\\ in file", "a", "..\\..\\x", "uploads/public/a/....x"},
      {"%2e%2e%2f left encoded", "%2e%2e%2fetc", "", "uploads/public/2e2e2fetc"},
      {"NUL byte in folder", std::string("a\0/../../etc", 12), "", "uploads/public/a/etc"},
      {"NUL byte in file", "", std::string("x.txt\0.jpg", 10), "uploads/public/x.txt.jpg"},
      {"overlong UTF-8 solidus", "..\xC0\xAF..\xC0\xAF" "etc", "", "uploads/public/etc"},
      {"overlong UTF-8 solidus in file", "", "..\xC0\xAF" "x", "uploads/public/..x"},
      {"fullwidth solidus", "..／..／etc", "", "uploads/public/etc"},
      {"division slash", "..∕etc", "", "uploads/public/etc"},
      {"drive name", "C:\\Windows", "", "uploads/public/C/Windows"},
      {"dot folder", ".", ".", "uploads/public"},
      {"4,000-character names", std::string(4000, 'd'), std::string(4000, 'f'),
       "uploads/public/" + std::string(4000, 'd') + "/" + std::string(4000, 'f')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attack);
    // Folder and file are cleaned separately. JoinPath then leaves out whichever comes back empty,
    // as in the row "absolute backslash folder".
    std::string path = JoinPath({kUserFolder, SanitizeDirectoryName(c.folder), SanitizeFileName(c.file)});
    EXPECT_EQ(path, Native(c.want));
    // The containment check runs on every row independently of want, so it catches a row whose
    // expected path would itself lie outside.
    EXPECT_TRUE(StaysInUserFolder(path));
  }
}

TEST(HostileInput, DotDotFileParameterNamesAParentFolder) {
  // The one way out by text: "file" = ".." survives the file-name sanitizer
  // and names the folder's parent. It is always a folder, and platform::Root
  // (fs_root_test) refuses the user folder's parent as outside.
  EXPECT_EQ(JoinPath({kUserFolder, SanitizeDirectoryName("a/b"), SanitizeFileName("..")}),
            Native("uploads/public/a"));
  // With an empty folder, JoinPath drops the folder element and ".." steps from uploads/public to
  // uploads. The result has no separator, so it is compared without Native.
  EXPECT_EQ(JoinPath({kUserFolder, SanitizeDirectoryName(""), SanitizeFileName("..")}), "uploads");
}

// In these rows, the folder sanitizer also drops dots and spaces inside names: "v1.2" becomes
// "v12", "My Docs" becomes "MyDocs" and "cron.d" becomes "crond".
TEST(HostileInput, UploadedPathsStayInsideTheUserFolder) {
  // The upload side: the folder part through SanitizeDirectoryName, the base
  // name through SanitizeFileName (GenerateSaveFileName then adds a UUID).
  const struct {
    const char* attack;
    std::string clientPath;
    std::string wantFolder;
    std::string wantBase;
  } cases[] = {
      {"../ before the name", "../x/y.txt", "uploads/public/x", "y.txt"},
      {"..\\ before the name", "..\\..\\evil.txt", "uploads/public", "evil.txt"},
      {"absolute path", "/etc/cron.d/job", "uploads/public/etc/crond", "job"},
      {"drive path", "C:\\Users\\a.txt", "uploads/public/C/Users", "a.txt"},
      {"dot-dot as the name", "a/..", "uploads/public/a", ""},
      {"only separators", "///", "uploads/public", ""},
      {"NUL byte", std::string("a\0/b.txt", 8), "uploads/public/a", "b.txt"},
      {"overlong UTF-8 solidus", "..\xC0\xAF..\xC0\xAF" "etc/x", "uploads/public/etc", "x"},
      {"spaces and dots", "My Docs/v1.2/a.txt", "uploads/public/MyDocs/v12", "a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attack);
    // Only the folder part of the client path is joined under the user folder; the base name is
    // checked on its own, because a generated name replaces it when the file is saved.
    std::string folder = JoinPath({kUserFolder, SanitizeDirectoryName(text::ClientFolderPart(c.clientPath))});
    // For "a/.." the base comes out empty, even though SanitizeFileName("..") alone keeps "..". An
    // upload's base name therefore never names the parent.
    std::string base = SanitizeFileName(text::ClientBaseName(c.clientPath));
    EXPECT_EQ(folder, Native(c.wantFolder));
    EXPECT_EQ(base, c.wantBase);
    EXPECT_TRUE(StaysInUserFolder(folder));
    // A base of "." or ".." would name the folder or its parent instead of a file inside it, so
    // every row rules both out.
    EXPECT_NE(base, "..");
    EXPECT_NE(base, ".");
  }
}

}  // namespace
}  // namespace sendarbor::utility
