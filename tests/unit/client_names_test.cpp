/*
 * Tests how a path sent by a client splits into a folder part and a base name: "/" and "\" both
 * separate, a leading drive such as "C:" stays in the folder part, a trailing separator makes the
 * last folder's name the base, and "." or ".." as the last piece leaves the base empty.
 */
#include "text/client_names.hpp"

#include "support/system.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sendarbor::text {
namespace {

TEST(ClientPath, SplitsIntoFolderPartAndBaseName) {
  const struct {
    const char* name;
    std::string clientPath;
    std::string folder;
    std::string base;
  } cases[] = {
      {"nested", "photos/2024/b.jpg", "photos/2024", "b.jpg"},
      {"backslashes", "photos\\2024\\b.jpg", "photos/2024", "b.jpg"},
      {"bare name", "b.jpg", ".", "b.jpg"},
      {"empty", "", ".", ""},
      {"leading dot-dot", "../x/y.txt", "../x", "y.txt"},
      {"absolute", "/a.txt", "/", "a.txt"},
      {"drive and folders", "C:\\Users\\a.txt", "C:/Users", "a.txt"},
      {"drive only before the name", "C:a.txt", "C:.", "a.txt"},
      {"drive only", "C:", "C:.", ""},
      {"drive root", "C:\\", "C:/", ""},
      {"trailing separator", "dir/", "dir", "dir"},
      {"trailing separators of both kinds", "a/dir\\/", "a/dir", "dir"},
      {"only separators", "///", "/", ""},
      {"only backslashes", "\\\\", "/", ""},
      {"dot base", "a/.", "a", ""},
      {"dot-dot base", "a/..", "a", ""},
      {"bare dot-dot", "..", ".", ""},
      {"dots inside a name", "a/..b", "a", "..b"},
      {"colon later is not a drive", "a/C:b", "a", "C:b"},
      {"spaces kept for the sanitizer", "My Docs/v1.2/a b.txt", "My Docs/v1.2", "a b.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder part comes back with the system's separators, so the expected one goes through
    // Native; the base name holds no separator.
    EXPECT_EQ(ClientFolderPart(c.clientPath), testing::Native(c.folder));  // as the system writes paths
    EXPECT_EQ(ClientBaseName(c.clientPath), c.base);
  }
}

}  // namespace
}  // namespace sendarbor::text
