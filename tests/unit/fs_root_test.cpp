// The containment primitive: names opened through a Root stay beneath it,
// links included; entries of a Folder are never followed; and what a name
// was judged to lead to is what gets used, whatever is swapped in between.
#include "platform/fs.hpp"

#include "platform/thread_rule.hpp"

#include "support/step_trap.hpp"
#include "support/system.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sendarbor::platform {
namespace {

namespace fs = std::filesystem;
using testing::Native;

// What opened, or the test stops with the failure.
template <class T>
T Opened(Result<T> opened) {
  if (!opened) throw std::runtime_error(opened.error().Text());
  return std::move(*opened);
}

class RootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // uploads/public is the root under test. uploads/public2 shares its name as a prefix, and
    // outside holds the secret that no name through the root may reach.
    base_ = testing::MakeTempFolder("sendarbor-root-");
    fs::create_directories(Path("uploads/public/sub"));
    fs::create_directories(Path("uploads/public2"));
    fs::create_directories(Path("outside"));
    Put("uploads/public/sub/a.txt", "inside");
    Put("outside/secret.txt", "secret");
    root_.emplace(Opened(Root::Open(Path("uploads/public"))));
  }
  void TearDown() override {
    // The root is dropped before the tree it holds open is removed. ec keeps a failed removal from
    // throwing.
    root_.reset();
    std::error_code ec;
    fs::remove_all(testing::FsPath(base_), ec);
  }

  std::string Path(std::string_view rel) const { return Native(base_ + "/" + std::string(rel)); }
  void Put(std::string_view rel, std::string_view content) const {
    std::ofstream(testing::FsPath(Path(rel)), std::ios::binary) << content;
  }
  void Link(std::string_view target, std::string_view rel) const {
    fs::create_symlink(testing::FsPath(std::string(target)), testing::FsPath(Path(rel)));
  }
  // Reads 256 bytes at a time until end of file. A read error also ends the loop and returns what
  // was read so far.
  static std::string ReadAll(File& file) {
    std::string content;
    char buffer[256];
    for (;;) {
      auto got = file.Read(buffer, sizeof buffer, "test");
      if (!got || *got == 0) return content;
      content.append(buffer, *got);
    }
  }

  std::string base_;
  std::optional<Root> root_;
};

// Whether the case can run here; says why not once.
bool Runs(bool throughLink) {
  // Cases not through a link always run. Link cases run only where links can be made, and the
  // static flag prints the reason on the first skip only.
  if (!throughLink || testing::CanMakeLinks()) return true;
  static bool said = false;
  if (!said) std::printf("cases through symbolic links skipped: %s\n", testing::kNoLinks);
  said = true;
  return false;
}

TEST_F(RootTest, NamesLeadOnlyInside) {
  // Links are made only where the platform allows; the cases using them are then skipped by Runs.
  if (testing::CanMakeLinks()) {
    Link(Path("outside/secret.txt"), "uploads/public/to-file");
    Link(Path("outside"), "uploads/public/to-dir");
    // From uploads/public/sub, ../.. resolves to uploads, one level above the root.
    Link("../..", "uploads/public/sub/up");
    // A relative link to sub/a.txt stays inside; absolute-inside reaches the same file by a full
    // path.
    Link(Native("sub/a.txt"), "uploads/public/inside-link");
    Link(Path("uploads/public/sub/a.txt"), "uploads/public/absolute-inside");
    Link(Path("missing"), "uploads/public/dangling");
  }
  const struct {
    const char* name;
    std::string rel;
    bool found;
    bool throughLink = false;
  } cases[] = {
      {"the root itself", ".", true},
      {"a file below", "sub/a.txt", true},
      {"a folder below", "sub", true},
      {"a link that stays inside", "inside-link", true, true},
      {"an absolute link that leads back inside", "absolute-inside", true, true},
      {"a link to a file outside", "to-file", false, true},
      {"a link to a folder outside", "to-dir", false, true},
      {"a file through a link to a folder outside", "to-dir/secret.txt", false, true},
      {"a relative link up and out", "sub/up", false, true},
      {"the parent by dot-dot", "..", false},
      {"a sibling sharing the prefix", "../public2", false},
      {"a missing file", "none.txt", false},
      {"a missing folder on the way", "none/a.txt", false},
      {"a file used as a folder", "sub/a.txt/b", false},
      {"a dangling link", "dangling", false, true},
      {"a NUL byte", std::string("sub\0/../../outside", 18), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Runs(c.throughLink)) continue;
    // Stat and OpenRead must agree on every name: both are found, or both fail as not found, so an
    // escape looks just like a missing file. The NUL case keeps all 18 bytes; cut at the NUL, it
    // would name sub and be found.
    const std::string rel = Native(c.rel);
    auto info = root_->Stat(rel);
    auto file = root_->OpenRead(rel);
    EXPECT_EQ(info.has_value(), c.found) << (info ? "" : info.error().Text());
    EXPECT_EQ(file.has_value(), c.found);
    if (!c.found) {
      EXPECT_TRUE(info.error().IsNotFound()) << info.error().Text();
      EXPECT_TRUE(file.error().IsNotFound()) << file.error().Text();
    } else if (info->isRegular) {
      EXPECT_EQ(ReadAll(*file), "inside");
    }
  }
}

// Where the kernel cannot judge a name by itself (an absolute link), the
// name is opened, judged by where the opened descriptor lies, and that same
// descriptor is used: retargeting the link in between changes nothing.
TEST_F(RootTest, WhatWasJudgedIsWhatIsRead) {
  if (!testing::CanMakeLinks()) GTEST_SKIP() << testing::kNoLinks;
  Link(Path("uploads/public/sub"), "uploads/public/absolute");
  Put("outside/a.txt", "secret");
  // The trap fires at the reopen step for absolute/a.txt under the root and retargets absolute to
  // outside, where a different a.txt waits. Sprung() confirms the swap happened, so reading inside
  // shows the judged descriptor was the one used.
  testing::StepTrap trap(kStepReopen, Path("uploads/public"), "absolute/a.txt", [this](const Step&) {
    fs::remove(testing::FsPath(Path("uploads/public/absolute")));
    Link(Path("outside"), "uploads/public/absolute");
  });
  auto file = root_->OpenRead("absolute/a.txt");
  ASSERT_TRUE(file) << file.error().Text();
  EXPECT_TRUE(trap.Sprung());
  EXPECT_EQ(ReadAll(*file), "inside");
}

TEST_F(RootTest, MakeFoldersMakesTheMissingLevelsAndSaysWhich) {
  // a already exists as a level, and file is a regular file for the case that goes through it.
  fs::create_directories(Path("uploads/public/a"));
  Put("uploads/public/file", "x");
  struct Case {
    const char* name;
    std::string rel;
    std::vector<std::string> created;
  };
  const Case cases[] = {
      {"the root", ".", {}},
      {"an existing level", "sub", {}},
      {"two levels below an existing one", "a/b/c", {"a/b", "a/b/c"}},
      {"the same again", "a/b/c", {}},
      {"one more level", "a/b/c/d", {"a/b/c/d"}},
      {"all new", "x/y", {"x", "x/y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // created lists only the levels this call made, top down and relative to the root, so
    // repeating the same path makes none.
    auto made = root_->MakeFolders(Native(c.rel));
    ASSERT_TRUE(made) << made.error().Text();
    EXPECT_EQ(made->folder.Path(), root_->PathOf(Native(c.rel)));
    EXPECT_EQ(made->created, testing::Native(c.created));
    for (const std::string& level : made->created) {
      EXPECT_TRUE(fs::is_directory(testing::FsPath(root_->PathOf(level)))) << level;
    }
    // The folder handed back is the one at rel.
    EXPECT_TRUE(made->folder.MakeFolder("probe"));
    EXPECT_TRUE(fs::is_directory(testing::FsPath(root_->PathOf(Native(c.rel + "/probe")))));
    // The probe is removed so the next case sees only the levels made so far.
    fs::remove(testing::FsPath(root_->PathOf(Native(c.rel + "/probe"))));
  }
  // file is a regular file, so no level can be made below it and nothing appears.
  auto throughFile = root_->MakeFolders(Native("file/z"));
  ASSERT_FALSE(throughFile);
  EXPECT_FALSE(fs::exists(testing::FsPath(Path("uploads/public/file/z"))));
  // Deeper than an open below the root reaches: nothing is made.
  std::string deep;
  while (deep.size() <= kMaxBelowRoot) deep += Native("p/");
  // Each p/ adds two characters, so deep ends just past kMaxBelowRoot and, with x appended, is too
  // long. The call fails before making even the first p.
  auto tooDeep = root_->MakeFolders(deep + "x");
  ASSERT_FALSE(tooDeep);
  EXPECT_EQ(tooDeep.error().Code(), std::errc::filename_too_long);
  EXPECT_FALSE(fs::exists(testing::FsPath(Path("uploads/public/p"))));
}

TEST_F(RootTest, MakeFoldersFollowsLinksOnlyInside) {
  if (!testing::CanMakeLinks()) GTEST_SKIP() << testing::kNoLinks;
  // to-sub is relative and stays inside, to-outside is an absolute link to outside, and up points
  // at uploads, above the root.
  Link("sub", "uploads/public/to-sub");
  Link(Path("outside"), "uploads/public/to-outside");
  Link("..", "uploads/public/up");
  auto inside = root_->MakeFolders(Native("to-sub/new"));
  ASSERT_TRUE(inside) << inside.error().Text();
  EXPECT_TRUE(fs::is_directory(testing::FsPath(Path("uploads/public/sub/new"))));
  // Each case fails as not found, including the deeper path beneath the link, and no folder
  // appears outside or in uploads.
  for (const char* rel : {"to-outside/new", "to-outside/new/deeper", "up/new"}) {
    SCOPED_TRACE(rel);
    auto outside = root_->MakeFolders(rel);
    ASSERT_FALSE(outside);
    EXPECT_TRUE(outside.error().IsNotFound()) << outside.error().Text();
  }
  EXPECT_FALSE(fs::exists(testing::FsPath(Path("outside/new"))));
  EXPECT_FALSE(fs::exists(testing::FsPath(Path("uploads/new"))));
}

// A folder swapped for a link to a folder outside between two levels being
// made: the next level goes into the folder that was opened, never outside.
TEST_F(RootTest, MakeFoldersMakesEachLevelInTheOneItOpened) {
  if (!testing::CanMakeLinks()) GTEST_SKIP() << testing::kNoLinks;
  fs::create_directories(Path("uploads/public/a"));
  const auto outsideBefore = testing::TreeOf(Path("outside"));
  // As b is about to be made in a, a is swapped for a link to outside and the original moves to
  // a-moved. b and c still land in the moved folder, and outside is unchanged.
  testing::StepTrap trap(kStepMake, Path("uploads/public/a"), "b",
                         [this](const Step&) { testing::SwapForLink(Path("uploads/public/a"), Path("outside")); });
  auto made = root_->MakeFolders(Native("a/b/c"));
  EXPECT_TRUE(trap.Sprung());
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(testing::TreeOf(Path("outside")), outsideBefore);
  EXPECT_TRUE(fs::is_directory(testing::FsPath(Path("uploads/public/a-moved/b/c"))));
}

// Adds sub opened as a Folder. It is reset before RootTest tears down, so it closes before its
// root and the tree.
class FolderTest : public RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    folder_.emplace(Opened(root_->OpenFolder("sub")));
  }
  void TearDown() override {
    folder_.reset();
    RootTest::TearDown();
  }
  std::optional<Folder> folder_;
};

TEST_F(FolderTest, NamesAreSingleElements) {
  // None of these is a single element: empty, dot, dot-dot, a name with a separator, and one whose
  // NUL is kept by the explicit length 3.
  const std::string names[] = {"", ".", "..", Native("../outside"), Native("a/b"), std::string("a\0b", 3)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Every Folder operation must refuse these with invalid_argument, with Rename checked on both
    // sides.
    auto check = [&](const Error& e) { EXPECT_EQ(e.Code(), std::errc::invalid_argument) << e.Text(); };
    check(folder_->Lstat(name).error());
    check(folder_->OpenFolder(name).error());
    check(folder_->OpenFile(name).error());
    check(folder_->MakeFolder(name).error());
    check(folder_->CreateLocked(name).error());
    check(folder_->Rename(name, "x").error());
    check(folder_->Rename("a.txt", name).error());
    check(folder_->RemoveFile(name).error());
    check(folder_->RemoveFolder(name).error());
    check(folder_->RemoveIfUnlocked(name).error());
    check(folder_->Lock(name).error());
  }
  // a.txt still exists, so the Rename from a.txt to a bad name moved nothing.
  EXPECT_TRUE(fs::exists(testing::FsPath(Path("uploads/public/sub/a.txt"))));
}

// Entries are described, opened, created and removed themselves: a link
// among them is never followed.
TEST_F(FolderTest, LinksAreNeverFollowed) {
  if (!testing::CanMakeLinks()) GTEST_SKIP() << testing::kNoLinks;
  Link(Path("outside"), "uploads/public/sub/to-dir");
  Link(Path("outside/secret.txt"), "uploads/public/sub/to-file");
  const auto outsideBefore = testing::TreeOf(Path("outside"));

  // Lstat describes the link itself rather than its target.
  auto info = folder_->Lstat("to-file");
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_TRUE(info->isLink);
  EXPECT_FALSE(folder_->OpenFolder("to-dir"));
  EXPECT_FALSE(folder_->OpenFile("to-file"));
  EXPECT_FALSE(folder_->CreateLocked("to-file"));
  EXPECT_FALSE(folder_->Lock("to-file"));
  // RemoveIfUnlocked succeeds but answers false for a link: nothing is removed and no error is
  // raised.
  auto unlocked = folder_->RemoveIfUnlocked("to-file");
  ASSERT_TRUE(unlocked) << unlocked.error().Text();
  EXPECT_FALSE(*unlocked);
  EXPECT_FALSE(folder_->RemoveFolder("to-dir"));
  EXPECT_EQ(testing::TreeOf(Path("outside")), outsideBefore);

  // RemoveFile removes the links themselves, including the one to a folder, and leaves outside
  // untouched.
  EXPECT_TRUE(folder_->RemoveFile("to-file"));
  EXPECT_TRUE(folder_->RemoveFile("to-dir"));
  // symlink_status inspects the link itself; exists on the plain path would follow it to outside,
  // which still exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(testing::FsPath(Path("uploads/public/sub/to-dir")))));
  EXPECT_EQ(testing::TreeOf(Path("outside")), outsideBefore);
}

TEST_F(FolderTest, LockedFilesStayUntilClosed) {
  // CreateLocked holds the new file locked while it stays open. RemoveIfUnlocked reports false and
  // keeps the file until Close, then removes it and reports true.
  auto file = folder_->CreateLocked("up.tmp");
  ASSERT_TRUE(file) << file.error().Text();
  ASSERT_TRUE(file->WriteAll("partial", "up.tmp"));
  auto busy = folder_->RemoveIfUnlocked("up.tmp");
  ASSERT_TRUE(busy) << busy.error().Text();
  EXPECT_FALSE(*busy) << "being written";
  ASSERT_TRUE(file->Close());
  auto taken = folder_->RemoveIfUnlocked("up.tmp");
  ASSERT_TRUE(taken) << taken.error().Text();
  EXPECT_TRUE(*taken);
  EXPECT_FALSE(fs::exists(testing::FsPath(Path("uploads/public/sub/up.tmp"))));

  // The returned lock is held while lock lives, so a second Lock on the same name fails at once
  // with operation_would_block instead of waiting.
  auto lock = folder_->Lock(".lock");
  ASSERT_TRUE(lock) << lock.error().Text();
  auto second = folder_->Lock(".lock");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Code(), std::errc::operation_would_block);
}

// Debug builds stop the program when a network thread calls into the file
// system, naming the call.
TEST_F(FolderTest, NetworkThreadsNeverWaitOnTheDisk) {
#ifdef NDEBUG
  GTEST_SKIP() << "the thread rule is checked in debug builds only";
#else
  // The threadsafe style runs each death test in a freshly started child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* call;
    std::function<void()> run;
  } cases[] = {
      {"Stat", [this] { (void)Stat(Path("uploads")); }},
      {"Root::Open", [this] { (void)Root::Open(Path("uploads/public")); }},
      {"Root::OpenRead", [this] { (void)root_->OpenRead("sub"); }},
      {"Root::MakeFolders", [this] { (void)root_->MakeFolders("new"); }},
      {"Folder::Open", [this] { (void)Folder::Open(Path("uploads")); }},
      {"Folder::Entries", [this] { (void)folder_->Entries(); }},
      {"Folder::Lstat", [this] { (void)folder_->Lstat("a.txt"); }},
      {"Folder::CreateLocked", [this] { (void)folder_->CreateLocked("b.tmp"); }},
      {"Folder::RemoveFile", [this] { (void)folder_->RemoveFile("a.txt"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // MarkNetworkThread runs only inside the dying child, so this thread stays unmarked for the
    // next case. The expected message names the call that broke the rule.
    EXPECT_DEATH(
        {
          MarkNetworkThread();
          c.run();
        },
        std::string("thread rule broken: ") + c.call + " called on a network thread");
  }
#endif
}

}  // namespace
}  // namespace sendarbor::platform
