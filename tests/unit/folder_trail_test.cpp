/*
 * Checks that FolderTrail splits a folder path into levels on both slash and backslash and drops
 * empty pieces, so the top and separator-only paths give no levels. Each level keeps Name as given
 * and OriginalName as shown: a hyphenated UUID suffix after an underscore is cut, so photos_<uuid>
 * shows as photos. Non-ASCII names pass unchanged.
 */
#include "controllers/folder_trail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sendarbor::controllers {
namespace {

std::vector<std::string> Names(const std::vector<templates::FolderLevel>& trail, bool original) {
  std::vector<std::string> out;
  for (const auto& level : trail) out.push_back(original ? level.OriginalName : level.Name);
  return out;
}

TEST(FolderTrail, SplitsOnBothSeparatorsAndDropsEmptyLevels) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const struct {
    const char* name;
    std::string folder;
    std::vector<std::string> names, shown;
  } cases[] = {
      {"the top", "", {}, {}},
      {"only separators", "/\\/", {}, {}},
      {"three levels", "a/b/c", {"a", "b", "c"}, {"a", "b", "c"}},
      {"backslashes, doubled and trailing separators", "\\a\\\\b//c/", {"a", "b", "c"}, {"a", "b", "c"}},
      {"a level named like a stored file shows its original name", "x/photos_" + uuid,
       {"x", "photos_" + uuid}, {"x", "photos"}},
      {"non-ASCII levels", "Grüße/日本", {"Grüße", "日本"}, {"Grüße", "日本"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto trail = FolderTrail(c.folder);
    EXPECT_EQ(Names(trail, false), c.names);
    EXPECT_EQ(Names(trail, true), c.shown);
  }
}

}  // namespace
}  // namespace sendarbor::controllers
