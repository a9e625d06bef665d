#include "utility/view_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sendarbor::utility {
namespace {

constexpr const char* kTail = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string Stored(const std::string& original) { return original + "_" + kTail; }

// The names file managers see: original names where they are unique, and
// marks that stay the same however the other files of the folder change.
TEST(ViewName, ShowsOriginalNamesAndMarksSharedOnes) {
  const struct {
    const char* name;
    std::string disk;
    bool isDirectory;
    bool shared;
    bool prefixShared;
    std::string want;
  } cases[] = {
      {"unique file", Stored("report.pdf"), false, false, false, "report.pdf"},
      {"folder keeps its name", "photos_2024", true, true, false, "photos_2024"},
      {"shared file gets a short mark", Stored("report.pdf"), false, true, false, "report (0f8fad5b).pdf"},
      {"mark before the last extension", Stored("a.tar.gz"), false, true, false, "a.tar (0f8fad5b).gz"},
      {"mark at the end without extension", Stored("README"), false, true, false, "README (0f8fad5b)"},
      {"leading dot is no extension", Stored(".profile"), false, true, false, ".profile (0f8fad5b)"},
      {"short marks shared: the whole stored name", Stored("a.txt"), false, true, true,
       std::string("a (") + Stored("a.txt") + ").txt"},
      {"file without a tail keeps its name even when shared", "plain.txt", false, true, false, "plain.txt"},
      {"empty original name shows the stored one", Stored(""), false, false, false, Stored("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ViewName(c.disk, c.isDirectory, c.shared, c.prefixShared), c.want);
  }
}

// A marked name reads back to its key and mark, and the mark names its file;
// names that no marking gives are not taken for marked ones.
TEST(ReadMarkedName, ReadsBackWhatViewNameMarked) {
  for (const std::string disk : {Stored("report.pdf"), Stored("README"), Stored("a.tar.gz")}) {
    for (bool prefixShared : {false, true}) {
      SCOPED_TRACE(disk + (prefixShared ? " whole" : " short"));
      const std::string shown = ViewName(disk, false, true, prefixShared);
      std::optional<MarkedParts> parts = ReadMarkedName(shown);
      ASSERT_TRUE(parts);
      EXPECT_EQ(parts->key, ViewKey(disk, false));
      EXPECT_TRUE(MarkFits(parts->mark, disk, false));
      // Another file of the same original name, with another tail.
      std::string other = disk;
      other[other.size() - 36] = '1';
      EXPECT_FALSE(MarkFits(parts->mark, other, false));
    }
  }
  const struct {
    const char* name;
    std::string shown;
  } plain[] = {
      {"no mark", "report.pdf"},
      {"empty mark", "report ().pdf"},
      {"mark with a space", "report (a b).pdf"},
      {"parenthesis at the start", " (0f8fad5b).pdf"},
      {"mark not where MarkedName puts it", "report (0f8fad5b).x.pdf"},
  };
  for (const auto& c : plain) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ReadMarkedName(c.shown));
  }
}

TEST(MarkFits, NamesOnlyItsOwnFile) {
  const std::string disk = Stored("a.txt");
  EXPECT_TRUE(MarkFits("0f8fad5b", disk, false));
  EXPECT_TRUE(MarkFits(disk, disk, false));
  EXPECT_FALSE(MarkFits("0f8fad5c", disk, false));
  EXPECT_FALSE(MarkFits("0f8fad5", disk, false));  // shorter than a short mark
  EXPECT_FALSE(MarkFits("0f8fad5b", "a.txt", false));  // no tail
  EXPECT_FALSE(MarkFits("0f8fad5b", disk, true));  // folders are never marked
}

}  // namespace
}  // namespace sendarbor::utility
