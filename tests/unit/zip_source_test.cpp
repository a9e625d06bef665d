/*
 * Tests ZipSource, which streams a folder below the user folder as a zip archive, one piece at a
 * time. The fixture builds a tree in a temporary folder with fixed modification times. It opens a
 * platform::Root on the user folder and a FolderWalk over the chosen folder, then calls Next until
 * it returns an empty piece. ReadZip reads the bytes back with libarchive into a map from entry
 * name to Read. The tests cover original names and times, hidden entries, links, piece size, files
 * that vanish or change size during streaming, the done callback and a folder swapped for a link
 * partway through.
 */
#include "controllers/zip_source.hpp"

#include "controllers/controllers.hpp"

#include "logger/logger.hpp"
#include "platform/fs.hpp"
#include "support/step_trap.hpp"
#include "support/system.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace sendarbor::controllers {
namespace {

namespace fs = std::filesystem;

// The tails build stored names of the form "name_<tail>"; kUuid1 is reused for several different
// originals.
constexpr const char* kUuid1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kUuid2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kUuid3 = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
// Adding small offsets to this base gives each entry its own modification time in seconds.
constexpr std::int64_t kBase = 1'700'000'000;  // 2023-11-14

// One entry as read back from an archive.
struct Read {
  bool directory = false;
  std::string content;
  std::int64_t size = 0;
  // Seconds, as archive_entry_mtime returns them.
  std::int64_t mtime = 0;
  int perm = 0;

  // The defaulted equality lets EXPECT_EQ compare whole maps, every field included, content too.
  bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Read& r) {
  // Lets gtest print entries in failure messages. Content is cut to 40 characters because some
  // entries hold hundreds of KiB, and perm is printed in octal, so 420 shows as 0644.
  return os << (r.directory ? "dir" : "file") << " size=" << r.size << " mtime=" << r.mtime << " perm=0"
            << std::oct << r.perm << std::dec << " content=" << r.content.substr(0, 40);
}

// The entry ZipSource is expected to write for a file: size equal to the content length, and mode
// 0644.
Read File(std::string content, std::int64_t mtime) {
  auto size = static_cast<std::int64_t>(content.size());
  return Read{false, std::move(content), size, mtime, 0644};
}
// A folder entry: no content, size 0 and mode 0755.
Read Dir(std::int64_t mtime) { return Read{true, "", 0, mtime, 0755}; }

// Reads a whole zip archive from memory with libarchive's reader.
std::map<std::string, Read> ReadZip(const std::string& zip, std::string* failure) {
  std::map<std::string, Read> out;
  // The reader converts UTF-8 names to the locale's character set.
  const std::string oldLocale = std::setlocale(LC_CTYPE, nullptr);
  // The previous locale is saved first and restored on both return paths, so the tests that follow
  // run with the locale unchanged.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // If the archive cannot be opened, the map stays empty and failure holds the reader's message.
  if (archive_read_open_memory(a, zip.data(), zip.size()) != ARCHIVE_OK) {
    *failure = archive_error_string(a);
    archive_read_free(a);
    std::setlocale(LC_CTYPE, oldLocale.c_str());
    return out;
  }
  archive_entry* entry = nullptr;
  int r;
  // The loop stops at the first result that is not ARCHIVE_OK; anything but ARCHIVE_EOF is
  // reported after the loop.
  while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    Read read;
    read.directory = archive_entry_filetype(entry) == AE_IFDIR;
    read.size = archive_entry_size(entry);
    read.mtime = archive_entry_mtime(entry);
    read.perm = archive_entry_perm(entry);
    char buf[65536];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) read.content.append(buf, static_cast<std::size_t>(n));
    // A data error is recorded, but the loop moves on to the next header.
    if (n < 0) *failure = archive_error_string(a);
    // Where the locale has no UTF-8 (Windows), the name comes in its wide form.
    const char* name = archive_entry_pathname_utf8(entry);
    const wchar_t* wide = archive_entry_pathname_w(entry);
    // "?" stands in when neither the UTF-8 nor the wide name is available.
    std::string key = name != nullptr ? name : "?";
    if (name == nullptr && wide != nullptr) {
      std::u8string utf8 = fs::path(wide).u8string();
      key.assign(utf8.begin(), utf8.end());
    }
    // A repeated name overwrites the earlier entry, so an archive with duplicate names would read
    // back with fewer entries.
    out[key] = read;
  }
  // A truncated or damaged archive ends with something other than ARCHIVE_EOF and sets failure,
  // which the tests expect to stay empty.
  if (r != ARCHIVE_EOF) *failure = archive_error_string(a);
  archive_read_free(a);
  std::setlocale(LC_CTYPE, oldLocale.c_str());
  return out;
}

class ZipSourceTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary root, with the user folder at uploads/public and an empty top
  // folder, the default folder for Source.
  void SetUp() override {
    root_ = testing::MakeTempFolder("sendarbor-zip-");
    user_ = root_ + "/uploads/public";
    fs::create_directories(user_ + "/top");
    logger::NewLogger("false");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }

  std::string Path(const std::string& rel) const { return user_ + "/" + rel; }

  void Put(const std::string& rel, const std::string& content, std::int64_t mtime) {
    fs::create_directories(testing::FsPath(Path(rel)).parent_path());
    std::ofstream(testing::FsPath(Path(rel)), std::ios::binary) << content;
    // The time is set after the content is written, because writing would change the modification
    // time.
    SetTime(rel, mtime);
  }
  void Folder(const std::string& rel, std::int64_t mtime) {
    fs::create_directories(Path(rel));
    SetTime(rel, mtime);
  }
  void SetTime(const std::string& rel, std::int64_t mtime) {
    // Seconds become nanoseconds. An ASSERT inside a void helper returns only from the helper, so
    // the test goes on after a failure here.
    ASSERT_TRUE(testing::SetFileTime(Path(rel), mtime * 1'000'000'000, true)) << rel;
  }

  // A source over the folder top below the user folder, opened now.
  std::unique_ptr<ZipSource> Source(const std::string& top = "top") {
    auto root = platform::Root::Open(user_);
    // A failure to open the root is carried into the folder result, so one check below covers both
    // failures.
    auto folder = root ? root->OpenFolder(testing::Native(top)) : Result<platform::Folder>(root.error());
    if (!folder) {
      ADD_FAILURE() << folder.error().Text();
      return nullptr;
    }
    // FolderWalk takes ownership of the root and the folder handle.
    return SourceOf(FolderWalk(std::move(*root), std::move(*folder)));
  }
  std::unique_ptr<ZipSource> SourceOf(FolderWalk walk) {
    return std::make_unique<ZipSource>(std::move(walk),
                                       [this](std::uint64_t sent, std::error_code failure, const Result<void>& made) {
                                         ++doneCalls_;
                                         doneSent_ = sent;
                                         doneFailure_ = failure;
                                         doneMade_ = made;
                                       });
  }

  // Every piece until the empty one; fails the test on a failure of Next.
  std::string Drain(ZipSource& source, std::size_t* largestPiece = nullptr) {
    std::string zip;
    // The guard turns a source that never ends into a test failure instead of a hang.
    for (int guard = 0; guard < 100000; ++guard) {
      auto piece = source.Next();
      if (!piece) {
        ADD_FAILURE() << piece.error().Text();
        return zip;
      }
      // An empty piece marks the end of the archive.
      if (piece->empty()) return zip;
      if (largestPiece != nullptr) *largestPiece = std::max(*largestPiece, piece->size());
      zip += *piece;
    }
    ADD_FAILURE() << "no end of the archive";
    return zip;
  }

  std::map<std::string, Read> Zip(const std::string& top = "top") {
    auto source = Source(top);
    std::string zip = Drain(*source);
    std::string failure;
    // Every test that uses Zip also requires the archive to read back without a reader error.
    auto entries = ReadZip(zip, &failure);
    EXPECT_EQ(failure, "");
    return entries;
  }

  std::string root_, user_;
  int doneCalls_ = 0;
  std::uint64_t doneSent_ = 0;
  std::error_code doneFailure_;
  Result<void> doneMade_;
};

TEST_F(ZipSourceTest, TreeComesBackUnderOriginalNamesWithTimesAndModes) {
  // The file spans several blocks, so its content arrives over several calls to Next.
  const std::string big(600 * 1024 + 7, 'b');  // more than two blocks
  // Two uploads of "a.txt" and one of "A.TXT" share one name when case is ignored, and get
  // "a.txt", "a (2).txt" and "A (3).TXT" in the archive.
  Put(std::string("top/a.txt_") + kUuid1, "first upload", kBase + 10);
  Put(std::string("top/a.txt_") + kUuid2, "second upload", kBase + 20);
  Put(std::string("top/A.TXT_") + kUuid3, "third, other case", kBase + 30);
  // A name with a space and no tail is hidden; the name with a tail and no space appears under its
  // original name.
  Put(std::string("top/Grüße 日本.txt"), "space: hidden", kBase);
  Put(std::string("top/Grüße日本.txt_") + kUuid1, "non-ASCII", kBase + 5);
  // A stored name with an empty original keeps its whole stored name.
  Put(std::string("top/_") + kUuid1, "empty original name", kBase + 6);
  Put("top/empty.bin", "", kBase + 7);
  Folder("top/empty", kBase + 8);
  Put(std::string("top/sub_") + kUuid2 + "/deep.bin", big, kBase + 40);
  Put(std::string("top/sub_") + kUuid2 + "/deeper/leaf.txt", "leaf", kBase + 41);
  // Folder times are set after their contents exist, because creating entries in a folder updates
  // its time.
  SetTime(std::string("top/sub_") + kUuid2 + "/deeper", kBase + 42);
  SetTime(std::string("top/sub_") + kUuid2, kBase + 43);
  // What the listing hides.
  Put(std::string("top/upload.bin_") + kUuid1 + ".tmp", "in progress", kBase);
  Put("top/semi;colon.txt", "odd name", kBase);
  Folder("top/dot.folder", kBase);
  Put("top/dot.folder/inside.txt", "under a hidden folder", kBase);
  // A named pipe is hidden too, where the file system has them.
  if (testing::kHasPipes) ASSERT_TRUE(testing::MakePipe(Path("top/pipe")));
  // top's time is set last, but top itself does not appear as an entry; only what lies inside it
  // does.
  SetTime("top", kBase + 99);

  // Folder entries end in "/", and sub appears under its original name without the tail.
  std::map<std::string, Read> expected = {
      {"a.txt", File("first upload", kBase + 10)},
      {"a (2).txt", File("second upload", kBase + 20)},
      {"A (3).TXT", File("third, other case", kBase + 30)},
      {"Grüße日本.txt", File("non-ASCII", kBase + 5)},
      {std::string("_") + kUuid1, File("empty original name", kBase + 6)},
      {"empty.bin", File("", kBase + 7)},
      {"empty/", Dir(kBase + 8)},
      {"sub/", Dir(kBase + 43)},
      {"sub/deep.bin", File(big, kBase + 40)},
      {"sub/deeper/", Dir(kBase + 42)},
      {"sub/deeper/leaf.txt", File("leaf", kBase + 41)},
  };
  EXPECT_EQ(Zip(), expected);
  // Zipping the sub folder directly gives entry names relative to that folder.
  EXPECT_EQ(Zip("top/sub_" + std::string(kUuid2)),
            (std::map<std::string, Read>{{"deep.bin", File(big, kBase + 40)},
                                         {"deeper/", Dir(kBase + 42)},
                                         {"deeper/leaf.txt", File("leaf", kBase + 41)}}));
}

TEST_F(ZipSourceTest, LinksAreFollowedOnlyInsideTheUserFolder) {
  if (!testing::CanMakeLinks()) GTEST_SKIP() << testing::kNoLinks;
  Put("inside.txt", "inside", kBase + 1);
  Put("other/o.txt", "other folder", kBase + 2);
  fs::create_directories(root_ + "/outside");
  std::ofstream(root_ + "/outside/secret.txt") << "secret";
  Put("top/real.txt", "real", kBase + 3);
  // A link to a file inside the user folder is followed and takes the target's content and time.
  fs::create_symlink("../inside.txt", Path("top/to_inside"));
  fs::create_symlink("../other", Path("top/to_other"));
  // Links leaving the user folder, a dangling link, links back up to the parent or to the folder
  // itself, and a link from other back to top are all left out of the expected map.
  fs::create_symlink(root_ + "/outside/secret.txt", Path("top/to_secret"));
  fs::create_symlink(root_ + "/outside", Path("top/to_outside"));
  fs::create_symlink("../../..", Path("top/to_root"));
  fs::create_symlink("nothing-there", Path("top/dangling"));
  // Links back up would lead into themselves without end.
  fs::create_symlink("..", Path("top/to_parent"));
  fs::create_symlink(".", Path("top/to_self"));
  fs::create_symlink(Path("top"), Path("other/back_to_top"));
  // The time of other is set after back_to_top is created inside it, because creating the link
  // changes the folder's time.
  SetTime("other", kBase + 4);

  EXPECT_EQ(Zip(), (std::map<std::string, Read>{
                       {"real.txt", File("real", kBase + 3)},
                       {"to_inside", File("inside", kBase + 1)},
                       {"to_other/", Dir(kBase + 4)},
                       {"to_other/o.txt", File("other folder", kBase + 2)},
                   }));
}

TEST_F(ZipSourceTest, PiecesStayBoundedWhateverTheFileSize) {
  Put("top/large.bin", std::string(5 * 1024 * 1024, 'x'), kBase);
  auto source = Source();
  std::size_t largest = 0;
  std::string zip = Drain(*source, &largest);
  // The 4096 bytes of allowance leave room for the headers that travel alongside a block of file
  // data.
  EXPECT_LE(largest, ZipSource::kBlockSize + 4096);
  std::string failure;
  auto entries = ReadZip(zip, &failure);
  EXPECT_EQ(failure, "");
  // operator[] would insert a default entry of size 0 if large.bin were missing, so the check
  // still fails in that case.
  EXPECT_EQ(entries["large.bin"].size, 5 * 1024 * 1024);
}

TEST_F(ZipSourceTest, FileRemovedAfterItsFolderWasReadIsSkipped) {
  Put("top/first.txt", "first", kBase + 1);
  Put("top/gone.txt", "removed before its turn", kBase + 2);
  Put("top/last.txt", "last", kBase + 3);
  auto source = Source();
  // After this call the listing of top is already taken, so gone.txt is listed but can no longer
  // be opened.
  auto piece = source->Next();  // the folder is read, first.txt's header is out
  ASSERT_TRUE(piece && !piece->empty());
  std::string zip(*piece);
  fs::remove(Path("top/gone.txt"));
  zip += Drain(*source);
  std::string failure;
  auto entries = ReadZip(zip, &failure);
  EXPECT_EQ(failure, "");
  // The vanished file is skipped, and the archive before and after it stays readable.
  EXPECT_EQ(entries, (std::map<std::string, Read>{{"first.txt", File("first", kBase + 1)},
                                                   {"last.txt", File("last", kBase + 3)}}));
}

TEST_F(ZipSourceTest, FileThatChangesSizeKeepsTheSizeOfItsHeader) {
  struct Case {
    const char* name;
    std::size_t newSize;
    std::string expected;  // the entry's content
  };
  // The header carries the size at the time of the first Next; later changes to the file must not
  // alter it.
  const std::string original(300 * 1024, 'o');
  const Case cases[] = {
      {"shorter: padded with zeros", 1000, original.substr(0, 1000) + std::string(original.size() - 1000, '\0')},
      {"emptied: all zeros", 0, std::string(original.size(), '\0')},
      {"longer: cut at the header's size", original.size() + 5000, original},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds top, so a change left by the previous case does not carry over.
    fs::remove_all(Path("top"));
    Put("top/changing.bin", original, kBase);
    auto source = Source();
    auto piece = source->Next();  // the header, with the size at that moment
    ASSERT_TRUE(piece && !piece->empty());
    std::string zip(*piece);
    if (c.newSize > original.size()) {
      std::ofstream(Path("top/changing.bin"), std::ios::app) << std::string(c.newSize - original.size(), 'n');
    } else {
      // resize_file handles both shorter cases: 1000 bytes, and 0 bytes.
      fs::resize_file(Path("top/changing.bin"), c.newSize);
    }
    zip += Drain(*source);
    std::string failure;
    auto entries = ReadZip(zip, &failure);
    EXPECT_EQ(failure, "") << "the archive stays whole";
    ASSERT_EQ(entries.count("changing.bin"), 1u);
    // The entry keeps the header's size whichever way the file changed.
    EXPECT_EQ(entries["changing.bin"].size, static_cast<std::int64_t>(original.size()));
    // The comparison is done with == inside EXPECT_TRUE, so a failure does not print strings of
    // 300 KiB.
    EXPECT_TRUE(entries["changing.bin"].content == c.expected);
  }
}

TEST_F(ZipSourceTest, EmptyFolderGivesAnEmptyArchiveAndDoneHearsTheOutcome) {
  auto source = Source();
  std::string zip = Drain(*source);
  std::string failure;
  // An empty folder still gives bytes that read as an archive with no entries and no error.
  EXPECT_TRUE(ReadZip(zip, &failure).empty());
  EXPECT_EQ(failure, "");
  // Done reports the bytes sent and an empty error code; the callback then sees one call with
  // those values and a successful result.
  source->Done(zip.size(), {});
  EXPECT_EQ(doneCalls_, 1);
  EXPECT_EQ(doneSent_, zip.size());
  EXPECT_FALSE(doneFailure_);
  EXPECT_TRUE(doneMade_);
}

TEST_F(ZipSourceTest, FolderThatCannotBeReadFailsAndDoneGetsTheCause) {
  // A file's handle where the walk expects a folder: its entries cannot be read.
  Put("top/file.txt", "x", kBase);
  auto root = platform::Root::Open(user_);
  ASSERT_TRUE(root.has_value());
  auto file = root->OpenRead(testing::Native("top/file.txt"));
  ASSERT_TRUE(file.has_value());
  // The folder is built from the handle of an open file, so listing its entries fails.
  platform::Folder notAFolder(file->Release(), Path("top/file.txt"));
  auto source = SourceOf(FolderWalk(std::move(*root), std::move(notAFolder)));
  auto piece = source->Next();
  ASSERT_FALSE(piece);
  EXPECT_NE(piece.error().Text(), "");
  // Once Next has failed, every later call fails too.
  EXPECT_FALSE(source->Next()) << "a failed source stays failed";
  source->Done(0, piece.error().Code());
  EXPECT_EQ(doneCalls_, 1);
  EXPECT_TRUE(doneFailure_);
  ASSERT_FALSE(doneMade_);
  // The callback's result carries the same error text that Next returned.
  EXPECT_EQ(doneMade_.error().Text(), piece.error().Text());
}

// A folder swapped for a link to a folder outside, at the moment between the
// walk opening it and opening an entry in it: the archive holds what the
// opened folder holds, never what lies outside.
TEST_F(ZipSourceTest, SwappedFolderLeadsNowhereOutside) {
  // The trap fires at the open of one named entry and replaces top/sub with a link to outside. In
  // the first case, the handle to sub is already open, so the original file is read. In the second
  // case, sub itself is opened through the new link, which is refused, so the archive is empty.
  if (!testing::CanMakeLinks()) GTEST_SKIP() << testing::kNoLinks;
  const struct {
    const char* name;
    std::string folder;  // where the step happens
    std::string entry;
    std::map<std::string, Read> expected;
  } cases[] = {
      {"a file of the folder", "top/sub", "secret.txt",
       {{"sub/", Dir(kBase + 2)}, {"sub/secret.txt", File("original", kBase + 1)}}},
      {"the folder itself", "top", "sub", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("top"));
    fs::remove_all(root_ + "/outside");
    Put("top/sub/secret.txt", "original", kBase + 1);
    SetTime("top/sub", kBase + 2);
    fs::create_directories(root_ + "/outside");
    std::ofstream(root_ + "/outside/secret.txt") << "SECRET";
    testing::StepTrap trap(platform::kStepOpen, Path(c.folder), c.entry,
                           [this](const platform::Step&) { testing::SwapForLink(Path("top/sub"), root_ + "/outside"); });
    auto source = Source();
    std::string zip = Drain(*source);
    // Sprung confirms that the swap really happened; without it, the test would pass without
    // testing anything.
    EXPECT_TRUE(trap.Sprung());
    EXPECT_EQ(zip.find("SECRET"), std::string::npos);
    std::string failure;
    EXPECT_EQ(ReadZip(zip, &failure), c.expected);
    EXPECT_EQ(failure, "");
  }
}

TEST(ZipFileName, LastFolderElementUnderItsOriginalName) {
  struct Case {
    const char* folder;
    const char* name;
  };
  const Case cases[] = {
      {"", "files.zip"},
      {"/", "files.zip"},
      {"\\", "files.zip"},
      {"photos", "photos.zip"},
      {"a/b", "b.zip"},
      {"a\\b/", "b.zip"},
      {"/a//sub_0f8fad5b-d9cb-469f-a165-70867728950e", "sub.zip"},
      {"Grüße/日本", "日本.zip"},
      {"_0f8fad5b-d9cb-469f-a165-70867728950e", "_0f8fad5b-d9cb-469f-a165-70867728950e.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(ZipFileName(c.folder), c.name);
  }
}

}  // namespace
}  // namespace sendarbor::controllers
