#include "platform/path_separator.hpp"
#include "support/system.hpp"
#include "text/client_names.hpp"
#include "utility/cleanup.hpp"
#include "utility/paths.hpp"
#include "utility/sanitize.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sendarbor::utility {
namespace {

namespace fs = std::filesystem;
using testing::Native;

// Results are written with "/" and compared as the system writes them (with
// "\" on Windows).
const std::string kUserFolder = "uploads/public";

// ---- JoinPath ---------------------------------------------------------------

TEST(JoinPath, JoinsNonEmptyElementsAndCleans) {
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
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, Native(c.want));
  }
}

// ---- Hostile inputs ---------------------------------------------------------

// Whether a joined path is the user folder or lies below it, by text.
bool StaysInUserFolder(const std::string& path) {
  const std::string user = Native(kUserFolder);
  const std::string sep(1, platform::kPathSeparator);
  if (path != user && path.rfind(user + sep, 0) != 0) return false;
  return path.find(sep + ".." + sep) == std::string::npos && !path.ends_with(sep + "..");
}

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
    std::string path = JoinPath({kUserFolder, SanitizeDirectoryName(c.folder), SanitizeFileName(c.file)});
    EXPECT_EQ(path, Native(c.want));
    EXPECT_TRUE(StaysInUserFolder(path));
  }
}

TEST(HostileInput, DotDotFileParameterNamesAParentFolder) {
  // The one way out by text: "file" = ".." survives the file-name sanitizer
  // and names the folder's parent. It is always a folder, and ResolvesInside
  // (tested below) tells the handlers that the user folder's parent is outside.
  EXPECT_EQ(JoinPath({kUserFolder, SanitizeDirectoryName("a/b"), SanitizeFileName("..")}),
            Native("uploads/public/a"));
  EXPECT_EQ(JoinPath({kUserFolder, SanitizeDirectoryName(""), SanitizeFileName("..")}), "uploads");
}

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
    std::string folder = JoinPath({kUserFolder, SanitizeDirectoryName(text::ClientFolderPart(c.clientPath))});
    std::string base = SanitizeFileName(text::ClientBaseName(c.clientPath));
    EXPECT_EQ(folder, Native(c.wantFolder));
    EXPECT_EQ(base, c.wantBase);
    EXPECT_TRUE(StaysInUserFolder(folder));
    EXPECT_NE(base, "..");
    EXPECT_NE(base, ".");
  }
}

// ---- On disk ----------------------------------------------------------------

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::MakeTempFolder("sendarbor-paths-");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string Path(std::string_view relative) const { return root_ + "/" + std::string(relative); }
  void Touch(std::string_view relative) const { std::ofstream(Path(relative)) << "x"; }
  bool Exists(std::string_view relative) const { return fs::exists(fs::symlink_status(Path(relative))); }

  std::string root_;
};

// ---- ResolvesInside ---------------------------------------------------------

class ResolvesInsideTest : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    fs::create_directories(Path("uploads/public/sub"));
    fs::create_directories(Path("uploads/public2"));
    fs::create_directories(Path("outside"));
    Touch("uploads/public/sub/a.txt");
    Touch("outside/secret.txt");
    if (!testing::CanMakeLinks()) return;  // the cases through links are skipped
    fs::create_symlink(Path("outside/secret.txt"), Path("uploads/public/to-file"));
    fs::create_symlink(Path("outside"), Path("uploads/public/to-dir"));
    fs::create_symlink("../..", Path("uploads/public/sub/up"));
    fs::create_symlink("sub/a.txt", Path("uploads/public/inside-link"));
    fs::create_symlink(Path("missing"), Path("uploads/public/dangling"));
  }

  // Whether the case can run here; says why not once.
  static bool Runs(bool throughLink) {
    if (!throughLink || testing::CanMakeLinks()) return true;
    static bool said = false;
    if (!said) std::printf("cases through symbolic links skipped: %s\n", testing::kNoLinks);
    said = true;
    return false;
  }
};

TEST_F(ResolvesInsideTest, FollowsLinksBeforeJudging) {
  const struct {
    const char* name;
    std::string path;
    bool inside;
    bool throughLink = false;
  } cases[] = {
      {"the root itself", "uploads/public", true},
      {"a file below", "uploads/public/sub/a.txt", true},
      {"a folder below", "uploads/public/sub", true},
      {"a link that stays inside", "uploads/public/inside-link", true, true},
      {"a link to a file outside", "uploads/public/to-file", false, true},
      {"a link to a folder outside", "uploads/public/to-dir", false, true},
      {"a file through a link to a folder outside", "uploads/public/to-dir/secret.txt", false, true},
      {"a relative link up and out", "uploads/public/sub/up", false, true},
      {"the parent by dot-dot", "uploads/public/..", false},
      {"a sibling sharing the prefix", "uploads/public2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Runs(c.throughLink)) continue;
    Result<bool> inside = ResolvesInside(Path("uploads/public"), Path(c.path));
    ASSERT_TRUE(inside.has_value()) << inside.error().Text();
    EXPECT_EQ(*inside, c.inside);
  }
}

TEST_F(ResolvesInsideTest, MissingPathsAreNotFound) {
  const struct {
    const char* name;
    std::string root;
    std::string path;
    bool throughLink = false;
  } cases[] = {
      {"missing file", Path("uploads/public"), Path("uploads/public/none.txt")},
      {"missing folder on the way", Path("uploads/public"), Path("uploads/public/none/a.txt")},
      {"a file used as a folder", Path("uploads/public"), Path("uploads/public/sub/a.txt/b")},
      {"dangling link", Path("uploads/public"), Path("uploads/public/dangling"), true},
      {"NUL byte", Path("uploads/public"), Path("uploads/public/sub") + std::string("\0/../../outside", 15)},
      {"missing root", Path("nowhere"), Path("uploads/public")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Runs(c.throughLink)) continue;
    Result<bool> inside = ResolvesInside(c.root, c.path);
    ASSERT_TRUE(inside.has_error());
    EXPECT_TRUE(inside.error().IsNotFound()) << inside.error().Text();
  }
}

TEST_F(ResolvesInsideTest, RelativeRootAndAbsolutePathCompareResolved) {
  fs::path cwd = fs::current_path();
  fs::current_path(root_);
  Result<bool> inside = ResolvesInside("uploads/public", Path("uploads/public/sub/a.txt"));
  Result<bool> outside = ResolvesInside("uploads/public", "uploads");
  fs::current_path(cwd);
  ASSERT_TRUE(inside.has_value());
  EXPECT_TRUE(*inside);
  ASSERT_TRUE(outside.has_value());
  EXPECT_FALSE(*outside);
}

// ---- ClearFiles and ClearTempFiles ------------------------------------------

using ClearTest = TempFolder;

TEST_F(ClearTest, ClearFilesRemovesListedFilesOnly) {
  Touch("a");
  Touch("a.tmp");
  Touch("b");
  Touch("keep");
  Result<void> cleared = ClearFiles({Path("a"), Path("b")});
  EXPECT_TRUE(cleared) << cleared.error().Text();
  EXPECT_FALSE(Exists("a"));
  EXPECT_FALSE(Exists("b"));
  EXPECT_TRUE(Exists("a.tmp"));
  EXPECT_TRUE(Exists("keep"));
}

TEST_F(ClearTest, ClearTempFilesRemovesTheTmpSiblingsOnly) {
  Touch("a");
  Touch("a.tmp");
  Touch("b.tmp");
  Result<void> cleared = ClearTempFiles({Path("a"), Path("b")});
  EXPECT_TRUE(cleared) << cleared.error().Text();
  EXPECT_FALSE(Exists("a.tmp"));
  EXPECT_FALSE(Exists("b.tmp"));
  EXPECT_TRUE(Exists("a"));
}

TEST_F(ClearTest, MissingFilesAreSkipped) {
  Touch("b");
  Touch("file");
  const struct {
    const char* name;
    std::vector<std::string> list;
  } cases[] = {
      {"empty list", {}},
      {"all gone", {Path("x"), Path("y")}},
      {"missing folder on the way", {Path("none/x")}},
      {"a file used as a folder", {Path("file/x")}},
      {"gone before one that exists", {Path("x"), Path("b")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> temp = ClearTempFiles(c.list);
    Result<void> files = ClearFiles(c.list);
    EXPECT_TRUE(temp) << temp.error().Text();
    EXPECT_TRUE(files) << files.error().Text();
  }
  EXPECT_FALSE(Exists("b"));
}

TEST_F(ClearTest, FirstRealFailureStopsTheWork) {
  // A folder that is not empty cannot be removed: a failure other than
  // "does not exist", whatever the user's rights.
  fs::create_directories(Path("full/inner"));
  fs::create_directories(Path("full.tmp/inner"));
  for (const char* suffix : {"", ".tmp"}) {
    SCOPED_TRACE(suffix);
    Touch(std::string("a") + suffix);
    Touch(std::string("c") + suffix);
    std::vector<std::string> list = {Path("a"), Path("gone"), Path("full"), Path("c")};
    Result<void> cleared = *suffix ? ClearTempFiles(list) : ClearFiles(list);
    ASSERT_FALSE(cleared);
    const Error failure = cleared.error();
    EXPECT_FALSE(failure.IsNotFound());
    EXPECT_EQ(failure.Text().rfind("remove " + Path("full") + suffix + ": ", 0), 0u) << failure.Text();
    EXPECT_FALSE(Exists(std::string("a") + suffix));
    EXPECT_TRUE(Exists(std::string("full") + suffix));
    EXPECT_TRUE(Exists(std::string("c") + suffix));
  }
}

}  // namespace
}  // namespace sendarbor::utility
