// A folder's listing order (newest first by whole seconds, then by name)
// and what it leaves out are the same whether the folder fits the memory
// budget in one reading or is read again group by group; so is the JSON
// body made from it, piece by piece.
#include "controllers/folder_listing.hpp"
#include "controllers/listing_json.hpp"

#include "support/system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sendarbor::controllers {
namespace {

namespace fs = std::filesystem;
using testing::Native;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kBase = 1'700'000'000;  // 2023-11-14

// Unwraps a Result or throws its error text, so a failed open ends the test with that message
// rather than reading an empty value.
template <class T>
T Opened(Result<T> opened) {
  if (!opened) throw std::runtime_error(opened.error().Text());
  return std::move(*opened);
}

class FolderListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary base. public/list is the folder every listing reads, and
    // outside is a target that only a link can point into.
    base_ = testing::MakeTempFolder("sendarbor-listing-");
    fs::create_directories(testing::FsPath(Path("public/list")));
    fs::create_directories(testing::FsPath(Path("outside")));
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    fs::remove_all(testing::FsPath(base_), ec);
  }

  std::string Path(std::string_view rel) const { return Native(base_ + "/" + std::string(rel)); }
  // A file of size bytes in the listed folder, modified at kBase + nanos.
  void File(std::string_view name, std::size_t size, std::int64_t nanos) const {
    const std::string path = Path("public/list/" + std::string(name));
    std::ofstream(testing::FsPath(path), std::ios::binary) << std::string(size, 'x');
    // The time is set after the temporary stream has written and closed the file, since writing
    // would move it again. Offsets may be negative or carry sub-second nanos.
    ASSERT_TRUE(testing::SetFileTime(path, kBase * kSecond + nanos));
  }
  void Folder(std::string_view name, std::int64_t nanos) const {
    const std::string path = Path("public/list/" + std::string(name));
    fs::create_directories(testing::FsPath(path));
    ASSERT_TRUE(testing::SetFileTime(path, kBase * kSecond + nanos));
  }

  // Every call opens a fresh Root and Folder, so each listing is an independent reading of the
  // folder's current contents. The budget decides how many groups it comes in.
  FolderListing Read(std::size_t budget) const {
    platform::Root root = Opened(platform::Root::Open(Path("public")));
    platform::Folder folder = Opened(root.OpenFolder("list"));
    return Opened(FolderListing::Read(std::move(root), std::move(folder), budget));
  }

  // Every entry's name in order, over all groups.
  static std::vector<std::string> Names(FolderListing listing) {
    std::vector<std::string> names;
    // Next() loads the following group: false ends the listing and an error throws. Count and At
    // then index only that group, so names accumulate across groups.
    for (;;) {
      Result<bool> group = listing.Next();
      if (!group) throw std::runtime_error(group.error().Text());
      if (!*group) return names;
      for (std::size_t i = 0; i < listing.Count(); ++i) names.emplace_back(listing.At(i).name);
    }
  }

  static std::string Body(FolderListing listing) {
    // The base URL and folder name feed each entry's url and the top-level folder field. An empty
    // piece from Next marks the end of the body.
    ListingJson json(std::move(listing), "http://h", "list");
    if (!json.Start()) throw std::runtime_error("start failed");
    std::string body;
    for (;;) {
      Result<std::string_view> piece = json.Next();
      if (!piece) throw std::runtime_error(piece.error().Text());
      if (piece->empty()) return body;
      body += *piece;
    }
  }

  // A folder of shown and hidden entries, with ties within a second.
  void Fixture() const {
    // c.txt, b.txt and a.txt all fall in second 200. a.txt is newest by nanos and b.txt oldest,
    // yet they must list as a, b, c by name.
    File("new.txt_0f0e1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b", 3, 300 * kSecond);
    Folder("sub", 250 * kSecond);
    File("c.txt", 1, 200 * kSecond + 500'000'000);
    File("b.txt", 2, 200 * kSecond);
    File("a.txt", 4, 200 * kSecond + 999'999'900);
    // UPPER.TMP stays shown despite its suffix, and old.bin lies before kBase.
    File("UPPER.TMP", 5, 150 * kSecond);
    File("old.bin", 6, -100 * kSecond);
    // Hidden: an upload still being written, names no upload makes.
    File("busy.txt_0f0e1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b.tmp", 1, 400 * kSecond);
    // The hidden entries are all newer than any shown one, so a listing that kept them would show
    // them first.
    File("with space.txt", 1, 400 * kSecond);
    Folder("dot.folder", 400 * kSecond);
  }

  std::string base_;
};

TEST_F(FolderListingTest, NewestFirstThenByNameWithoutHiddenEntries) {
  Fixture();
  // With kWhole the whole folder arrives as one group: Next() gives true once with seven entries,
  // then false.
  FolderListing listing = Read(FolderListing::kWhole);
  EXPECT_FALSE(listing.DescribeFailure());
  ASSERT_TRUE(listing.Next().value());
  struct Expected {
    const char* name;
    bool isDirectory;
    std::int64_t size;
    std::int64_t nanos;
  };
  const Expected expected[] = {
      {"new.txt_0f0e1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b", false, 3, 300 * kSecond},
      {"sub", true, -1, 250 * kSecond},
      {"a.txt", false, 4, 200 * kSecond + 999'999'900},
      {"b.txt", false, 2, 200 * kSecond},
      {"c.txt", false, 1, 200 * kSecond + 500'000'000},
      {"UPPER.TMP", false, 5, 150 * kSecond},
      {"old.bin", false, 6, -100 * kSecond},
  };
  ASSERT_EQ(listing.Count(), std::size(expected));
  for (std::size_t i = 0; i < listing.Count(); ++i) {
    SCOPED_TRACE(expected[i].name);
    FolderListing::Entry e = listing.At(i);
    EXPECT_EQ(e.name, expected[i].name);
    EXPECT_EQ(e.isDirectory, expected[i].isDirectory);
    // Folder sizes are not compared; the -1 given for sub is never checked.
    if (!e.isDirectory) EXPECT_EQ(e.size, expected[i].size);
    // Times keep their nanoseconds even though the order uses whole seconds. For example, a.txt
    // reads back as kBase*kSecond + 200*kSecond + 999'999'900.
    EXPECT_EQ(e.modified.seconds * kSecond + e.modified.nanos, kBase * kSecond + expected[i].nanos);
  }
  EXPECT_FALSE(listing.Next().value());
}

TEST_F(FolderListingTest, LinksAreShownOnlyWhenTheyLeadInside) {
  if (!testing::CanMakeLinks()) GTEST_SKIP() << testing::kNoLinks;
  Fixture();
  std::ofstream(testing::FsPath(Path("outside/secret.txt"))) << "secret";
  // inside.txt points at a.txt in the listed folder and is shown. out.txt points at
  // outside/secret.txt and must be absent.
  fs::create_symlink(testing::FsPath(Path("public/list/a.txt")), testing::FsPath(Path("public/list/inside.txt")));
  fs::create_symlink(testing::FsPath(Path("outside/secret.txt")), testing::FsPath(Path("public/list/out.txt")));
  std::vector<std::string> names = Names(Read(FolderListing::kWhole));
  EXPECT_NE(std::find(names.begin(), names.end(), "inside.txt"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "out.txt"), names.end());
}

TEST_F(FolderListingTest, GroupsGiveTheSameListingAsOneReading) {
  Fixture();
  // More entries in one second than any small group takes: they stay together.
  for (int i = 0; i < 5; ++i) File("tie" + std::to_string(i) + ".txt", 1, 120 * kSecond + i);
  const std::vector<std::string> whole = Names(Read(FolderListing::kWhole));
  const std::string wholeBody = Body(Read(FolderListing::kWhole));
  // The seven shown fixture entries plus the five ties make twelve.
  ASSERT_EQ(whole.size(), 12u);
  // From one entry per group (every second its own group) to all in one.
  for (std::size_t budget : {1, 60, 100, 200, 400, 100'000}) {
    // Budget 1 goes second by second, yet the five ties at second 120 still arrive together.
    // Larger budgets merge more seconds, up to 100'000, which holds everything.
    SCOPED_TRACE(budget);
    // Both the names and the JSON built from the groups must match the single reading exactly.
    EXPECT_EQ(Names(Read(budget)), whole);
    EXPECT_EQ(Body(Read(budget)), wholeBody);
  }
}

TEST_F(FolderListingTest, AnEntryThatMovesToASentGroupIsNotListedTwice) {
  Fixture();
  // With budget 1 the first group is only second 300, which holds just the newest upload.
  FolderListing listing = Read(1);
  ASSERT_TRUE(listing.Next().value());
  ASSERT_EQ(listing.At(0).name, "new.txt_0f0e1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b");
  // The oldest file becomes the newest after the first group went out.
  ASSERT_TRUE(testing::SetFileTime(Path("public/list/old.bin"), (kBase + 500) * kSecond));
  // The rest keeps the fixture order without old.bin. Its new time lies in the range already sent,
  // so it is left out rather than listed out of order.
  std::vector<std::string> rest = Names(std::move(listing));
  EXPECT_EQ(rest, (std::vector<std::string>{"sub", "a.txt", "b.txt", "c.txt", "UPPER.TMP"}));
}

TEST_F(FolderListingTest, JsonBodyOfAnEmptyFolder) {
  // An empty folder yields the header, an empty entries array and a newline, whether read whole or
  // with budget 1.
  EXPECT_EQ(Body(Read(FolderListing::kWhole)), "{\"folder\":\"list\",\"entries\":[]}\n");
  EXPECT_EQ(Body(Read(1)), "{\"folder\":\"list\",\"entries\":[]}\n");
}

TEST_F(FolderListingTest, JsonEntries) {
  // The file at offset 0 is one second newer than the folder at -kSecond, so it comes first.
  File("report.pdf_0f0e1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b", 7, 0);
  Folder("Übersicht_0f0e1a2b3c4d4e5f8a6b7c8d9e0f1a2b", -kSecond);
  // Only the hyphenated suffix is cut from name; the folder's unhyphenated hex suffix stays.
  // Folders get no size and a /files url whose path is percent-encoded, with the slash as %2F and
  // Ü as its UTF-8 bytes. Files get a /download url.
  EXPECT_EQ(Body(Read(FolderListing::kWhole)),
            "{\"folder\":\"list\",\"entries\":["
            "{\"name\":\"report.pdf\",\"stored\":\"report.pdf_0f0e1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b\","
            "\"folder\":false,\"size\":7,\"modified\":\"2023-11-14T22:13:20Z\","
            "\"url\":\"http://h/download?folder=list&file=report.pdf_0f0e1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b\"},"
            "{\"name\":\"Übersicht_0f0e1a2b3c4d4e5f8a6b7c8d9e0f1a2b\","
            "\"stored\":\"Übersicht_0f0e1a2b3c4d4e5f8a6b7c8d9e0f1a2b\",\"folder\":true,"
            "\"modified\":\"2023-11-14T22:13:19Z\","
            "\"url\":\"http://h/files?folder=list%2F%C3%9Cbersicht_0f0e1a2b3c4d4e5f8a6b7c8d9e0f1a2b\"}]}\n");
}

}  // namespace
}  // namespace sendarbor::controllers
