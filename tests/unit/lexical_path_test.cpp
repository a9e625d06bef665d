/*
 * Tests CleanPath in its URL, rooted-name and file-path styles, and tests BaseName. Each CleanPath
 * result is compared with its expected text, and then cleaned a second time to show that a cleaned
 * path does not change again. For styles in which a backslash separates, the expected text is
 * first converted to the system's separator. BaseName cases differ in which characters they pass
 * as separators.
 */
#include "text/lexical_path.hpp"

#include "support/system.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sendarbor::text {
namespace {

// This labels the trace by the style's flags. Both alwaysRooted and keepTrailingSeparator give
// "url path", alwaysRooted alone gives "rooted name", and any other style is reported as "file
// path".
std::string StyleName(const CleanPathStyle& style) {
  if (style.alwaysRooted && style.keepTrailingSeparator) return "url path";
  if (style.alwaysRooted) return "rooted name";
  return "file path";
}

// In the rooted styles, "." and ".." elements are resolved and a ".." at the root is dropped. In
// file paths, a ".." with nothing left to undo stays at the front of a relative path, as
// "a/../../b" becoming "../b" shows, but is dropped after the root.
TEST(CleanPath, ShortensByTextInEachStyle) {
  const struct {
    const char* name;
    CleanPathStyle style;
    std::string path;
    std::string want;
  } cases[] = {
      // Request paths: "/" only, always rooted, a trailing slash stays.
      {"root", kUrlPath, "/", "/"},
      {"empty", kUrlPath, "", "/"},
      {"plain", kUrlPath, "/files", "/files"},
      {"leading double slash", kUrlPath, "//files", "/files"},
      {"element and dot-dot", kUrlPath, "/x/../files", "/files"},
      {"leading dot", kUrlPath, "/./files", "/files"},
      {"trailing slash stays", kUrlPath, "/files/", "/files/"},
      {"repeated slashes, trailing kept once", kUrlPath, "/a//b///", "/a/b/"},
      {"dot-dot at the root", kUrlPath, "/..", "/"},
      {"dot-dots never climb above the root", kUrlPath, "/../../etc/passwd", "/etc/passwd"},
      {"dot-dot at the end", kUrlPath, "/a/b/..", "/a"},
      {"dot at the end", kUrlPath, "/a/.", "/a"},
      {"dot inside, trailing kept", kUrlPath, "/assets/./x/", "/assets/x/"},
      {"undone to the root drops the trailing slash", kUrlPath, "/a/../", "/"},
      {"no leading slash is still rooted", kUrlPath, "files/", "/files/"},
      {"backslash is part of an element", kUrlPath, "/a\\b/../c", "/c"},

      // Names in a rooted tree: "/" only, always rooted, no trailing slash.
      {"root", kRootedName, "/", "/"},
      {"double slash", kRootedName, "//", "/"},
      {"plain", kRootedName, "/a/b", "/a/b"},
      {"repeated and trailing slash", kRootedName, "/a//b/", "/a/b"},
      {"dot inside", kRootedName, "/a/./b", "/a/b"},
      {"element and dot-dot", kRootedName, "/a/../b", "/b"},
      {"dot-dots never climb above the root", kRootedName, "/../../b", "/b"},
      {"dot-dot at the end", kRootedName, "/a/b/..", "/a"},
      {"dot-dot at the root", kRootedName, "/..", "/"},
      {"three dots are a name", kRootedName, "/a/...", "/a/..."},
      {"hidden name", kRootedName, "/.hidden", "/.hidden"},
      {"no leading slash is still rooted", kRootedName, "a/b", "/a/b"},

      // File-system paths: "/" and "\" separate, relative paths stay relative.
      {"empty", kFilePath, "", "."},
      {"dot", kFilePath, ".", "."},
      {"plain", kFilePath, "a/b/c", "a/b/c"},
      {"backslashes", kFilePath, "a\\b\\c", "a/b/c"},
      {"mixed separators", kFilePath, "a\\b/c", "a/b/c"},
      {"repeated separators", kFilePath, "a//b\\\\c", "a/b/c"},
      {"trailing separator", kFilePath, "a/b/", "a/b"},
      {"dot elements", kFilePath, "./a/./b/.", "a/b"},
      {"element and dot-dot", kFilePath, "a/b/../c", "a/c"},
      {"all elements undone", kFilePath, "a/b/../..", "."},
      {"leading dot-dot stays", kFilePath, "../a", "../a"},
      {"dot-dot past the start stays", kFilePath, "a/../../b", "../b"},
      {"two leading dot-dots", kFilePath, "../../a", "../../a"},
      {"root", kFilePath, "/", "/"},
      {"backslash root", kFilePath, "\\", "/"},
      {"absolute", kFilePath, "/a/b", "/a/b"},
      {"dot-dot at the root goes", kFilePath, "/../a", "/a"},
      {"only dot-dots at the root", kFilePath, "/../..", "/"},
      {"dot-dot element name lookalikes", kFilePath, "a/...b/..c", "a/...b/..c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StyleName(c.style) + ": " + c.name);
    // The style is passed by value from the case, so each row chooses the rules for its own path.
    const std::string clean = CleanPath(c.path, c.style);
    // File paths are written with the system's separator ("\" on Windows).
    EXPECT_EQ(clean, c.style.backslashSeparates ? testing::Native(c.want) : c.want);
    // Cleaning twice must change nothing. For example, "/a//b///" becomes "/a/b/", and "/a/b/"
    // must come back unchanged.
    EXPECT_EQ(CleanPath(clean, c.style), clean) << "a second pass changes nothing";
  }
}

TEST(BaseName, TakesTheLastElement) {
  const struct {
    const char* path;
    const char* want;
    // The separators default to "/" alone, so a backslash counts as part of the name unless the
    // case passes "\\/".
    const char* separators = "/";
  } cases[] = {
      {"/images/icon.png", "icon.png"},
      {"images/icon.png", "icon.png"},
      {"icon.png", "icon.png"},
      {"/images/", "images"},
      {"/images//", "images"},
      {"/", ""},
      {"", ""},
      {"a\\b.txt", "a\\b.txt"},
      {"a\\b.txt", "b.txt", "\\/"},
      {"a/b\\c.txt\\", "c.txt", "\\/"},
      {"a\\b/c.txt", "c.txt", "\\/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Trailing separators are passed over before the last element is taken. So "/images//" gives
    // "images", and both "/" and "" give an empty name.
    EXPECT_EQ(BaseName(c.path, c.separators), c.want);
  }
}

}  // namespace
}  // namespace sendarbor::text
