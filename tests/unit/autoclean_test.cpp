/*
 * Tests the two auto-clean passes, the old-file pass and the empty-folder pass, on real trees in a
 * fresh temporary folder that becomes the working folder, so that the relative path "uploads"
 * names the test's own root. Each tree is built from Node entries with set modification times,
 * both passes run under a standard-output capture, and the captured log lines are compared exactly
 * with lines formatted by the logger itself, once the time member is cut from both. Further tests
 * cover the background task, the AUTOCLEAN_OLD_FILES setting, the accepted day range, the strict
 * age test and the tick schedule.
 */
#include "utility/autoclean.hpp"

#include "config/config.hpp"
#include "logger/logger.hpp"
#include "platform/fs.hpp"
#include "support/step_trap.hpp"
#include "support/system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sendarbor::utility {
namespace {

using namespace std::chrono_literals;
using logger::Level;
using testing::Native;

// A log line without its time member, so that lines compare exactly.
std::string withoutTime(const std::string& line) {
  // Cuts everything up to and including the comma before the level member, so the opening brace
  // and the time member go; a line without a level member is returned whole.
  auto level = line.find(",\"level\":");
  return level == std::string::npos ? line : line.substr(level + 1);
}

// The line the logger writes for a record, without its time member.
std::string expectedLine(Level level, std::string_view msg, std::initializer_list<logger::Attr> attrs) {
  // The time given here does not matter, since withoutTime cuts it from this line and from each
  // captured one alike.
  std::string line = logger::FormatRecord(TimeStamp{}, level, msg, attrs);
  line.pop_back();  // the line feed
  return withoutTime(line);
}

// The log lines name paths as the program writes them: with "\" on Windows.
std::string removedFile(const std::string& path) {
  return expectedLine(Level::Info, "Autoclean - removed file", {{"file", Native(path)}});
}

// The folder pass logs its path under "directory", while the file pass uses "file".
std::string removedFolder(const std::string& path) {
  return expectedLine(Level::Info, "Autoclean - removed empty folder", {{"directory", Native(path)}});
}

// Sends standard output to a temporary file until Lines() is called.
class StdoutCapture {
 public:
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::istringstream in(capture_.Text());
    // getline drops each line feed, just as expectedLine pops it, and each line also loses its
    // time member, so captured and expected lines compare exactly.
    for (std::string line; std::getline(in, line);) lines.push_back(withoutTime(line));
    return lines;
  }

 private:
  testing::StdoutCapture capture_;
};

enum class Kind { File, Folder, Link };

// One entry of a test tree. age: how long ago it was modified (negative:
// in the future); target: what a link points to, relative to the test folder.
struct Node {
  std::string path;
  Kind kind;
  // Folders ignore age and target; only files and links get their time set, and only links use
  // target.
  std::chrono::minutes age = 0min;
  std::string target = {};
};

// Runs every test in a fresh folder holding uploads/public and outside/.
class AutoCleanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test runs inside its own temporary folder, so the relative paths of the trees and of
    // the passes stay within it; the old working folder is kept for TearDown.
    base_ = testing::MakeTempFolder("autoclean-test-");
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(base_);
    config::NewConfiguration("/nonexistent");
    // CompleteDefaults fills in the settings, and the logger runs at info, so the Info lines of
    // each removal reach the capture.
    config::CompleteDefaults();
    logger::NewLogger("info");
    std::filesystem::create_directories("uploads/public");
    std::filesystem::create_directories("outside");
  }

  void TearDown() override {
    // Immutable flags come off first, since remove_all cannot empty a locked folder; the working
    // folder is restored before base_ is removed.
    for (const std::string& path : locked_) testing::SetImmutable(path, false);
    std::filesystem::current_path(oldCwd_);
    std::filesystem::remove_all(base_);
  }

  static void setTime(const std::string& path, std::chrono::minutes age, bool linkItself) {
    // With linkItself the time of the link itself is set, not that of what it points to, so a
    // link's age does not depend on its target's.
    ASSERT_TRUE(testing::SetFileTime(path, std::chrono::system_clock::now() - age, linkItself)) << path;
  }

  void make(const Node& node) {
    auto parent = std::filesystem::path(node.path).parent_path();
    // Parents are made first, so a tree may list a deep entry without listing its folders.
    if (!parent.empty()) std::filesystem::create_directories(parent);
    switch (node.kind) {
      case Kind::File:
        std::ofstream(testing::FsPath(node.path)) << "content";
        setTime(node.path, node.age, false);
        break;
      case Kind::Folder:
        std::filesystem::create_directories(node.path);
        break;
      case Kind::Link:
        // The target is made absolute under base_, so it resolves the same wherever the link sits;
        // the target need not exist yet.
        std::filesystem::create_symlink(testing::FsPath(base_ + "/" + node.target), testing::FsPath(node.path));
        setTime(node.path, node.age, true);
        break;
    }
  }

  void make(const std::vector<Node>& tree) {
    for (const Node& node : tree) make(node);
  }

  bool lock(const std::string& path) {
    // Only locks that took are recorded, so TearDown undoes exactly those; false lets the caller
    // skip where the file system or user cannot set the flag.
    if (!testing::SetImmutable(path, true)) return false;
    locked_.push_back(path);
    return true;
  }

  static bool exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link counts as present even when its target is
    // gone; with ec, a failure reads as absent instead of throwing.
    return std::filesystem::exists(std::filesystem::symlink_status(testing::FsPath(path), ec));
  }

  static std::vector<std::string> runBothPasses(std::int64_t days, const std::string& uploadRoot = "uploads") {
    // File pass first, then folder pass, inside one capture: folders emptied by the file pass go
    // in the same run, and the log holds both passes' lines in order.
    StdoutCapture capture;
    clearOldFiles(uploadRoot, days);
    clearEmptyFolders(uploadRoot);
    return capture.Lines();
  }

  std::string base_;
  std::filesystem::path oldCwd_;
  std::vector<std::string> locked_;
};

struct TreeCase {
  const char* name;
  std::int64_t days;
  std::vector<Node> tree;
  // gone must be absent after the run, kept must be present, and log lists the exact lines in
  // order.
  std::vector<std::string> gone;
  std::vector<std::string> kept;
  std::vector<std::string> log;
};

// Lets gtest print a case by its name.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class AutoCleanTreeTest : public AutoCleanTest, public ::testing::WithParamInterface<TreeCase> {};

// One run (file pass, then folder pass) over a tree: what goes, what stays,
// and the exact log lines in the order of the walk.
TEST_P(AutoCleanTreeTest, OneRunRemovesOldFilesAndEmptiedFolders) {
  const TreeCase& c = GetParam();
  // Only trees holding links need link support; the rest run everywhere.
  const bool links = std::any_of(c.tree.begin(), c.tree.end(), [](const Node& n) { return n.kind == Kind::Link; });
  if (links && !testing::CanMakeLinks()) GTEST_SKIP() << testing::kNoLinks;
  make(c.tree);
  EXPECT_EQ(runBothPasses(c.days), c.log);
  for (const std::string& path : c.gone) EXPECT_FALSE(exists(path)) << path;
  for (const std::string& path : c.kept) EXPECT_TRUE(exists(path)) << path;
}

// Built on first use, after every static object of the logger exists.
std::vector<TreeCase> treeCases() {
  // Times sit ten minutes off each limit, so the moments between making the tree and running the
  // passes cannot change the outcome. Log lines follow the byte order of names: "Z.txt" comes
  // before "a", and the folder "a", a prefix of "a-b.txt", is walked before it; emptied folders
  // are logged after all files, deepest first. Old links are removed as files whatever they point
  // to: targets outside stay, a fresh link to an empty folder stays, and the link back to
  // "uploads" leads into no loop. Folders directly in the upload root are never removed, emptied
  // or not.
  return {
      {"StrictAgeLimitSevenDays",
       7,
       {{"uploads/public/under.txt", Kind::File, 7 * 24h - 10min},
        {"uploads/public/over.txt", Kind::File, 8 * 24h},
        {"uploads/public/just-over.txt", Kind::File, 7 * 24h + 10min}},
       {"uploads/public/just-over.txt", "uploads/public/over.txt"},
       {"uploads/public/under.txt", "uploads/public"},
       {removedFile("uploads/public/just-over.txt"), removedFile("uploads/public/over.txt")}},
      {"StrictAgeLimitOneDay",
       1,
       {{"uploads/public/under.txt", Kind::File, 24h - 10min}, {"uploads/public/over.txt", Kind::File, 48h}},
       {"uploads/public/over.txt"},
       {"uploads/public/under.txt"},
       {removedFile("uploads/public/over.txt")}},
      {"NestedChainGoesInOneRun",
       7,
       {{"uploads/public/a/b/c/old.txt", Kind::File, 30 * 24h}},
       {"uploads/public/a/b/c/old.txt", "uploads/public/a/b/c", "uploads/public/a/b", "uploads/public/a"},
       {"uploads/public", "uploads"},
       {removedFile("uploads/public/a/b/c/old.txt"), removedFolder("uploads/public/a/b/c"),
        removedFolder("uploads/public/a/b"), removedFolder("uploads/public/a")}},
      {"NewEmptyFolderGoes",
       7,
       {{"uploads/public/x", Kind::Folder}},
       {"uploads/public/x"},
       {"uploads/public"},
       {removedFolder("uploads/public/x")}},
      {"FolderWithFreshFileStays",
       7,
       {{"uploads/public/a/new.txt", Kind::File, 1min}, {"uploads/public/a/b", Kind::Folder}},
       {"uploads/public/a/b"},
       {"uploads/public/a", "uploads/public/a/new.txt"},
       {removedFolder("uploads/public/a/b")}},
      {"FoldersInUploadRootStay",
       7,
       {{"uploads/other/old.txt", Kind::File, 30 * 24h}, {"uploads/empty", Kind::Folder}},
       {"uploads/other/old.txt"},
       {"uploads/other", "uploads/empty"},
       {removedFile("uploads/other/old.txt")}},
      {"OldTemporaryFileGoes",
       7,
       {{"uploads/public/a.txt_0b6e9a3c-93d4-4b8e-9f1a-2c7d5e8f0a11.tmp", Kind::File, 10 * 24h},
        {"uploads/public/b.txt_5f0c1d2e-3a4b-4c5d-8e6f-7a8b9c0d1e2f.tmp", Kind::File, 1min}},
       {"uploads/public/a.txt_0b6e9a3c-93d4-4b8e-9f1a-2c7d5e8f0a11.tmp"},
       {"uploads/public/b.txt_5f0c1d2e-3a4b-4c5d-8e6f-7a8b9c0d1e2f.tmp"},
       {removedFile("uploads/public/a.txt_0b6e9a3c-93d4-4b8e-9f1a-2c7d5e8f0a11.tmp")}},
      {"LinksGoTargetsStay",
       7,
       {{"outside/target.txt", Kind::File, 30 * 24h},
        {"outside/dir/inner.txt", Kind::File, 30 * 24h},
        {"outside/empty", Kind::Folder},
        {"uploads/public/to-file", Kind::Link, 30 * 24h, "outside/target.txt"},
        {"uploads/public/sub/to-dir", Kind::Link, 30 * 24h, "outside/dir"},
        {"uploads/public/new-link", Kind::Link, 1min, "outside/target.txt"},
        {"uploads/public/to-empty", Kind::Link, 1min, "outside/empty"},
        {"uploads/public/loop", Kind::Link, 1min, "uploads"}},
       {"uploads/public/to-file", "uploads/public/sub/to-dir", "uploads/public/sub"},
       {"uploads/public/new-link", "uploads/public/to-empty", "uploads/public/loop", "outside/target.txt",
        "outside/dir/inner.txt", "outside/empty"},
       {removedFile("uploads/public/sub/to-dir"), removedFile("uploads/public/to-file"),
        removedFolder("uploads/public/sub")}},
      {"FutureFileStays",
       1,
       {{"uploads/public/future.txt", Kind::File, -30 * 24h}},
       {},
       {"uploads/public/future.txt"},
       {}},
      {"ByteOrderFoldersFirst",
       1,
       {{"uploads/public/Z.txt", Kind::File, 48h},
        {"uploads/public/a/x.txt", Kind::File, 48h},
        {"uploads/public/a-b.txt", Kind::File, 48h},
        {"uploads/public/a.txt", Kind::File, 48h},
        {"uploads/public/\xC3\xA9.txt", Kind::File, 48h}},
       {"uploads/public/a"},
       {"uploads/public"},
       {removedFile("uploads/public/Z.txt"), removedFile("uploads/public/a/x.txt"),
        removedFile("uploads/public/a-b.txt"), removedFile("uploads/public/a.txt"),
        removedFile("uploads/public/\xC3\xA9.txt"), removedFolder("uploads/public/a")}},
  };
}

// The case name becomes the test name, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Trees, AutoCleanTreeTest, ::testing::ValuesIn(treeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoCleanTest, UploadRootThatIsALinkIsCleanedNotRemoved) {
  if (!testing::CanMakeLinks()) GTEST_SKIP() << testing::kNoLinks;
  // SetUp made a real uploads folder; it goes so that uploads can become a link to store.
  std::filesystem::remove_all("uploads");
  make({{"store/public/a/old.txt", Kind::File, 30 * 24h}, {"uploads", Kind::Link, 30 * 24h, "store"}});

  // The passes go through the root link: logged paths start with "uploads", the removals land in
  // store, store/public stays, and the link itself is left in place.
  EXPECT_EQ(runBothPasses(7), (std::vector<std::string>{removedFile("uploads/public/a/old.txt"),
                                                        removedFolder("uploads/public/a")}));
  EXPECT_FALSE(exists("store/public/a"));
  EXPECT_TRUE(exists("store/public"));
  EXPECT_TRUE(std::filesystem::is_symlink("uploads"));
}

TEST_F(AutoCleanTest, PassesCleanTheUploadRootTheyAreGiven) {
  make({{"store/public/old.txt", Kind::File, 30 * 24h}, {"uploads/public/old.txt", Kind::File, 30 * 24h}});

  // Only the root that is given is cleaned; the equally old file under uploads stays.
  EXPECT_EQ(runBothPasses(7, "store"), std::vector<std::string>{removedFile("store/public/old.txt")});
  EXPECT_TRUE(exists("uploads/public/old.txt"));
}

// The background task reads UPLOAD_FOLDER when it runs, and cleans that root.
TEST_F(AutoCleanTest, MaintenanceCleansTheConfiguredUploadRoot) {
  make({{"store/public/old.txt", Kind::File, 30 * 24h}, {"uploads/public/old.txt", Kind::File, 30 * 24h}});
  // Both settings are added before Start, and the task cleans store rather than uploads.
  config::AddValue("UPLOAD_FOLDER", "store");
  config::AddValue("AUTOCLEAN_OLD_FILES", "7");
  StdoutCapture capture;
  auto task = Maintenance::Start(20ms);
  ASSERT_TRUE(task.has_value());
  // Waits up to 500 × 10 ms = 5 s for the task's first clean, then stops it; the capture keeps the
  // task's log lines off the test's output.
  for (int i = 0; i < 500 && exists("store/public/old.txt"); ++i) std::this_thread::sleep_for(10ms);
  (*task)->Stop();
  EXPECT_FALSE(exists("store/public/old.txt"));
  EXPECT_TRUE(exists("uploads/public/old.txt"));
}

TEST_F(AutoCleanTest, MissingUploadRootFailsBothPasses) {
  std::filesystem::remove_all("uploads");
  // The expected error is built as the program builds it, a stat of "uploads" failing with ENOENT;
  // each pass logs it once under its own message.
  Error missing = Error::FromErrno(ENOENT, "stat", "uploads");

  EXPECT_EQ(
      runBothPasses(7),
      (std::vector<std::string>{
          expectedLine(Level::Error, "Failed to auto clean old file", {{"error", missing}}),
          expectedLine(Level::Error, "Failed to collect folders for auto clean", {{"error", missing}})}));
}

TEST_F(AutoCleanTest, UploadRootThatIsAFileIsNeverRemoved) {
  std::filesystem::remove_all("uploads");
  make({{"uploads", Kind::File, 30 * 24h}});
  // Opening a file as a folder fails with ENOTDIR, and the 30-day-old file that stands as the root
  // survives both passes.
  Error notFolder = Error::FromErrno(ENOTDIR, "open", "uploads");

  EXPECT_EQ(
      runBothPasses(7),
      (std::vector<std::string>{
          expectedLine(Level::Error, "Failed to auto clean old file", {{"error", notFolder}}),
          expectedLine(Level::Error, "Failed to collect folders for auto clean", {{"error", notFolder}})}));
  EXPECT_TRUE(exists("uploads"));
}

// A removal failure stops the file pass; a folder that cannot be removed is
// logged and the folder pass goes on.
TEST_F(AutoCleanTest, RemovalFailuresAreLogged) {
  make({{"uploads/public/a-locked/old.txt", Kind::File, 30 * 24h},
        {"uploads/public/b.txt", Kind::File, 30 * 24h},
        {"uploads/public/c-empty-locked", Kind::Folder},
        {"uploads/public/d-empty", Kind::Folder}});
  // With ||, a failed first lock skips the second; a lock that took is still undone in TearDown.
  if (!lock("uploads/public/a-locked") || !lock("uploads/public/c-empty-locked")) {
    GTEST_SKIP() << "this file system or user cannot make files immutable";
  }

  // The error names the path in native form, as the failed remove wrote it.
  auto eperm = [](const char* path) { return Error::FromErrno(EPERM, "remove", Native(path)); };
  // The locked folder refuses the removal of its file, which ends the file pass; the folder pass
  // still removes d-empty and logs the refused c-empty-locked after it.
  EXPECT_EQ(runBothPasses(7),
            (std::vector<std::string>{
                expectedLine(Level::Error, "Failed to auto clean old file",
                             {{"error", eperm("uploads/public/a-locked/old.txt")}}),
                removedFolder("uploads/public/d-empty"),
                expectedLine(Level::Error, "Failed to remove empty folder " + Native("uploads/public/c-empty-locked"),
                             {{"error", eperm("uploads/public/c-empty-locked")}})}));
  // The pass stopped at the first failure: later old files wait for a later run.
  EXPECT_TRUE(exists("uploads/public/b.txt"));
  // a-locked keeps its file, so it is not empty either.
  EXPECT_TRUE(exists("uploads/public/a-locked"));
}

// A folder swapped for a link to a folder outside, at the moment between a
// pass opening it and using an entry in it: nothing outside is removed.
TEST_F(AutoCleanTest, SwappedFolderLeadsNowhereOutside) {
  if (!testing::CanMakeLinks()) GTEST_SKIP() << testing::kNoLinks;
  const struct {
    const char* name;
    std::string_view step;
    const char* entry;
    // Lambdas without captures convert to this plain function pointer.
    void (*pass)();
  } cases[] = {
      {"old files, looking at one", platform::kStepStat, "old.txt", [] { clearOldFiles("uploads", 7); }},
      {"old files, removing one", platform::kStepRemove, "old.txt", [] { clearOldFiles("uploads", 7); }},
      {"empty folders", platform::kStepRemove, "empty", [] { clearEmptyFolders("uploads"); }},
      {"unfinished uploads", platform::kStepRemove, "up.tmp", [] { clearUnfinishedUploads("uploads/public"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees are rebuilt for each case with the same entries in a and in outside, so a pass
    // misled into outside would find every entry it looks for there.
    std::filesystem::remove_all("uploads/public");
    std::filesystem::remove_all("outside");
    for (const char* folder : {"uploads/public/a", "outside"}) {
      make({{std::string(folder) + "/old.txt", Kind::File, 30 * 24h},
            {std::string(folder) + "/up.tmp", Kind::File, 30 * 24h},
            {std::string(folder) + "/empty", Kind::Folder}});
    }
    // Any change to outside, not just a removal, fails the case.
    const auto outsideBefore = testing::TreeOf("outside");
    // When the pass reaches the given step for the entry inside a, a is swapped for a link to
    // outside, between the pass opening a and acting on the entry.
    testing::StepTrap trap(c.step, "uploads/public/a", c.entry,
                           [this](const platform::Step&) { testing::SwapForLink("uploads/public/a", base_ + "/outside"); });
    {
      // The inner scope ends the capture before the checks.
      StdoutCapture capture;
      c.pass();
    }
    // A trap that never fired would leave the case proving nothing.
    EXPECT_TRUE(trap.Sprung());
    EXPECT_EQ(testing::TreeOf("outside"), outsideBefore);
    // The pass still finishes its work in the folder it opened, now under a-moved, so the entry is
    // gone from there.
    EXPECT_FALSE(exists(std::string("uploads/public/a-moved/") + c.entry)) << "the entry in the folder that was opened";
  }
}

struct SettingCase {
  const char* name;
  const char* value;
  std::vector<std::string> log;
};

// Every value that leaves the auto-clean off returns at once.
TEST_F(AutoCleanTest, UnusableOrZeroSettingTurnsAutoCleanOff) {
  // Each unusable value gives exactly one error line; zero gives none.
  auto cant = [](const std::string& error) {
    return std::vector<std::string>{
        expectedLine(Level::Error, "Cant get AUTOCLEAN_OLD_FILES as int", {{"error", Error::Plain(error)}})};
  };
  // The top of the range, 106751, is the largest day count whose nanoseconds fit in 64 signed
  // bits: 106751 × 86400 s = 9223286400 s, about 9.2233e18 ns, under 2^63 − 1 ≈ 9.2234e18, while
  // 106752 days give 9223372800 s, past it.
  const SettingCase cases[] = {
      {"zero is off and silent", "0", {}},
      {"not an integer", "abc", cant("strconv.ParseInt: parsing \"abc\": invalid syntax")},
      {"empty", "", cant("strconv.ParseInt: parsing \"\": invalid syntax")},
      {"does not fit 64 bits", "9223372036854775808",
       cant("strconv.ParseInt: parsing \"9223372036854775808\": value out of range")},
      {"negative", "-1", cant("value -1 is out of the range 0 to 106751")},
      {"limit does not fit nanoseconds", "106752", cant("value 106752 is out of the range 0 to 106751")},
  };
  // A 300-day-old file that every case leaves in place shows that no value started a clean.
  make({{"uploads/public/old.txt", Kind::File, 300 * 24h}});
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.name);
    config::AddValue("AUTOCLEAN_OLD_FILES", c.value);
    StdoutCapture capture;
    auto task = Maintenance::Start();
    ASSERT_TRUE(task.has_value());
    (*task)->Stop();
    EXPECT_EQ(capture.Lines(), c.log);
  }
  EXPECT_TRUE(exists("uploads/public/old.txt"));
}

TEST(AutoCleanDaysTest, RangeIsZeroToLargestLimitThatFits) {
  struct Case {
    std::int64_t days;
    bool accepted;
  };
  // Both ends of the range with one step past each, and the extremes of int64; an accepted value
  // must come back unchanged.
  const Case cases[] = {{0, true},
                        {1, true},
                        {maxAutoCleanDays, true},
                        {-1, false},
                        {maxAutoCleanDays + 1, false},
                        {std::numeric_limits<std::int64_t>::min(), false},
                        {std::numeric_limits<std::int64_t>::max(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    auto checked = CheckAutoCleanDays(c.days);
    ASSERT_EQ(checked.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(*checked, c.days);
    }
  }
}

TEST(IsOlderThanTest, AgeTestIsStrictAndNeverOverflows) {
  constexpr std::int64_t day = 86'400;
  // now holds half a second in its nanoseconds, so the cases one nanosecond either way stay within
  // the same second without borrowing.
  const timespec now{1'750'000'000, 500'000'000};
  struct Case {
    const char* name;
    timespec modified;
    std::int64_t days;
    bool old;
  };
  // The limit is strict: a file exactly days old stays, one nanosecond older goes; the time_t
  // extremes, one with the largest limit, must answer right without overflowing.
  const Case cases[] = {
      {"exactly the limit stays", {now.tv_sec - 7 * day, now.tv_nsec}, 7, false},
      {"one nanosecond over goes", {now.tv_sec - 7 * day, now.tv_nsec - 1}, 7, true},
      {"one nanosecond under stays", {now.tv_sec - 7 * day, now.tv_nsec + 1}, 7, false},
      {"zero days, same instant stays", now, 0, false},
      {"zero days, one nanosecond ago goes", {now.tv_sec, now.tv_nsec - 1}, 0, true},
      {"future stays", {now.tv_sec + day, 0}, 0, false},
      {"earliest time with the largest limit goes",
       {std::numeric_limits<time_t>::min(), 0},
       maxAutoCleanDays,
       true},
      {"latest time stays", {std::numeric_limits<time_t>::max(), 999'999'999}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsOlderThan(c.modified, now, c.days), c.old);
  }
}

TEST(NextTickTest, MissedTicksAreSkippedNotMadeUp) {
  using clock = std::chrono::steady_clock;
  // due is an arbitrary point on the steady clock, and ranFor is how long the run lasted after it.
  const clock::time_point due{std::chrono::hours(1000)};
  struct Case {
    const char* name;
    clock::duration ranFor;
    clock::duration next;
  };
  // With the one-hour period these values show, the next tick is the first whole period after due
  // that lies strictly after the run's end: a run ending on a tick waits for the following one,
  // and ticks passed during the run are dropped, so 2 h 30 min leads to 3 h.
  const Case cases[] = {
      {"short run waits for the next hour", 10min, 1h},
      {"run ending just before the next tick", 1h - 1s, 1h},
      {"run ending on the next tick", 1h, 2h},
      {"run of two and a half hours", 2h + 30min, 3h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NextTick(due, due + c.ranFor, autoCleanPeriod), due + c.next);
  }
}

}  // namespace
}  // namespace sendarbor::utility
