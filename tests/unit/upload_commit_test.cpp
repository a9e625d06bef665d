// How uploaded files reach the disk, durable before the request may answer
// success, and how a failed request takes back what it made: its temporary
// and stored files, then the folders it created, unless another upload has
// written into them meanwhile.
#include "utility/upload_commit.hpp"

#include "platform/step_hook.hpp"
#include "support/system.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace sendarbor::utility {
namespace {

namespace fs = std::filesystem;
using testing::Native;

class UploadCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = testing::MakeTempFolder("sendarbor-commit-");
    user_ = Native(base_ + "/uploads/public");
    fs::create_directories(testing::FsPath(user_));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(testing::FsPath(base_), ec);
  }

  std::string Path(std::string_view rel) const { return Native(user_ + "/" + std::string(rel)); }
  bool Exists(std::string_view rel) const { return fs::exists(fs::symlink_status(testing::FsPath(Path(rel)))); }
  std::string Read(std::string_view rel) const {
    std::ifstream in(testing::FsPath(Path(rel)), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // Receives one file into commit; stored unless keepTemporary.
  static void Receive(UploadCommit& commit, std::string_view folder, std::string_view name, std::string_view content,
                      bool keepTemporary = false) {
    Result<void> step = commit.OpenFolder(folder);
    ASSERT_TRUE(step) << step.error().Text();
    step = commit.CreateFile(name);
    ASSERT_TRUE(step) << step.error().Text();
    step = commit.Write(content);
    ASSERT_TRUE(step) << step.error().Text();
    if (keepTemporary) {
      step = commit.CloseFile();
      ASSERT_TRUE(step) << step.error().Text();
      return;
    }
    step = commit.StoreFile();
    ASSERT_TRUE(step) << step.error().Text();
    step = commit.Finish();
    ASSERT_TRUE(step) << step.error().Text();
  }

  std::string base_, user_;
};

TEST_F(UploadCommitTest, FileIsTemporaryUntilStored) {
  UploadCommit commit(user_);
  ASSERT_TRUE(commit.OpenFolder("photos/2024"));
  ASSERT_TRUE(commit.CreateFile("b.jpg_1"));
  EXPECT_EQ(commit.TempPath(), Path("photos/2024/b.jpg_1.tmp"));
  ASSERT_TRUE(commit.Write("jpeg"));
  EXPECT_TRUE(Exists("photos/2024/b.jpg_1.tmp"));
  EXPECT_FALSE(Exists("photos/2024/b.jpg_1"));
  Result<void> stored = commit.StoreFile();
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_FALSE(commit.FileOpen());
  stored = commit.Finish();
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(Read("photos/2024/b.jpg_1"), "jpeg");
  EXPECT_FALSE(Exists("photos/2024/b.jpg_1.tmp"));
  // A folder path that climbs or starts with a separator stays below.
  ASSERT_TRUE(commit.OpenFolder(Native("/x")));
  ASSERT_TRUE(commit.CreateFile("y_1"));
  EXPECT_TRUE(Exists("x/y_1.tmp"));
}

TEST_F(UploadCommitTest, RemovesOnlyTheRequestsOwnFiles) {
  std::ofstream(testing::FsPath(Path("keep"))) << "other";
  std::ofstream(testing::FsPath(Path("keep.tmp"))) << "other";
  UploadCommit commit(user_);
  Receive(commit, "", "a", "stored");
  Receive(commit, "d", "b", "half", true);

  ASSERT_TRUE(commit.RemoveTemporaryFiles());
  EXPECT_FALSE(Exists("d/b.tmp"));
  EXPECT_EQ(Read("a"), "stored") << "a stored file is no temporary one";
  ASSERT_TRUE(commit.Abandon());
  EXPECT_FALSE(Exists("a"));
  EXPECT_TRUE(Exists("keep"));
  EXPECT_TRUE(Exists("keep.tmp"));
}

TEST_F(UploadCommitTest, FilesAlreadyGoneAreSkipped) {
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"nothing received", nullptr},
      {"files gone",
       [this] {
         fs::remove(testing::FsPath(Path("f/x")));
         fs::remove(testing::FsPath(Path("f/y.tmp")));
       }},
      {"folder gone", [this] { fs::remove_all(testing::FsPath(Path("f"))); }},
      {"folder now a file",
       [this] {
         fs::remove_all(testing::FsPath(Path("f")));
         std::ofstream(testing::FsPath(Path("f"))) << "file";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(testing::FsPath(Path("f")));
    UploadCommit commit(user_);
    if (c.change) {
      Receive(commit, "f", "x", "1");
      Receive(commit, "f", "y", "2", true);
      c.change();
    }
    Result<void> temporary = commit.RemoveTemporaryFiles();
    Result<void> stored = commit.Abandon();
    EXPECT_TRUE(temporary) << temporary.error().Text();
    EXPECT_TRUE(stored) << stored.error().Text();
  }
}

TEST_F(UploadCommitTest, FirstRealFailureStopsTheWork) {
  for (const bool temporary : {true, false}) {
    SCOPED_TRACE(temporary ? "temporary files" : "stored files");
    const std::string suffix = temporary ? ".tmp" : "";
    fs::remove_all(testing::FsPath(user_));
    fs::create_directories(testing::FsPath(user_));
    UploadCommit commit(user_);
    for (const char* name : {"a", "gone", "full", "c"}) Receive(commit, "", name, name, temporary);
    fs::remove(testing::FsPath(Path("gone" + suffix)));
    // A folder that is not empty cannot be removed as a file: a failure
    // other than "does not exist", whatever the user's rights.
    fs::remove(testing::FsPath(Path("full" + suffix)));
    fs::create_directories(testing::FsPath(Path("full" + suffix + "/inner")));

    Result<void> removed = temporary ? commit.RemoveTemporaryFiles() : commit.Abandon();
    ASSERT_FALSE(removed);
    EXPECT_FALSE(removed.error().IsNotFound());
    EXPECT_EQ(removed.error().Text().rfind("remove " + Path("full" + suffix) + ": ", 0), 0u) << removed.error().Text();
    EXPECT_FALSE(Exists("a" + suffix));
    EXPECT_TRUE(Exists("full" + suffix));
    EXPECT_TRUE(Exists("c" + suffix));
  }
}

TEST_F(UploadCommitTest, AbandonRemovesTheFoldersItMadeInnermostFirst) {
  fs::create_directories(testing::FsPath(Path("old")));
  UploadCommit commit(user_);
  Receive(commit, "old/new/deeper", "a", "1");
  Receive(commit, "fresh", "b", "2", true);
  Receive(commit, "old/new", "c", "3");
  ASSERT_TRUE(commit.RemoveTemporaryFiles());
  ASSERT_TRUE(commit.Abandon());
  EXPECT_TRUE(Exists("old"));
  EXPECT_FALSE(Exists("old/new"));
  EXPECT_FALSE(Exists("fresh"));
}

TEST_F(UploadCommitTest, FoldersOthersUseStay) {
  UploadCommit mine(user_);
  Receive(mine, "shared/mine", "a", "1");
  Receive(mine, "again", "b", "2");
  // Another upload stores a file in a folder that this one made.
  UploadCommit other(user_);
  Receive(other, "shared", "c", "3");
  // The auto-clean took a folder this upload made, and another upload made
  // it anew and has not written into it yet: that one goes as well, and the
  // other upload makes it again for its file.
  fs::remove_all(testing::FsPath(Path("again")));
  UploadCommit late(user_);
  ASSERT_TRUE(late.OpenFolder("again"));

  ASSERT_TRUE(mine.Abandon());
  EXPECT_FALSE(Exists("shared/mine"));
  EXPECT_EQ(Read("shared/c"), "3");
  ASSERT_TRUE(late.CreateFile("d"));
  ASSERT_TRUE(late.StoreFile());
  ASSERT_TRUE(late.Finish());
  EXPECT_TRUE(Exists("again/d"));
}

// The syncs a request asks for, in order, as "file <path>" or "folder <path>".
class SyncLog {
 public:
  SyncLog() {
    platform::SetStepHook([this](const platform::Step& step) {
      if (step.what != platform::kStepSync) return;
      std::lock_guard lock(mutex_);
      seen_.push_back(step.name.empty() ? "folder " + std::string(step.folder) : "file " + std::string(step.name));
    });
  }
  ~SyncLog() { platform::SetStepHook(nullptr); }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST_F(UploadCommitTest, DataIsSyncedBeforeItsRenameAndFoldersBeforeFinishReturns) {
  fs::create_directories(testing::FsPath(Path("old")));
  SyncLog log;
  UploadCommit commit(user_);
  Receive(commit, "old/new/deeper", "a", "1");
  Receive(commit, "old", "b", "2");
  const std::vector<std::string> seen = log.Seen();
  // Each file's data, then (at Finish) the folders that gained an entry:
  // innermost first, up to the user folder, each once.
  const std::vector<std::string> expected = {
      "file " + Path("old/new/deeper/a.tmp"), "folder " + Path("old/new/deeper"), "folder " + Path("old/new"),
      "folder " + Path("old"), "file " + Path("old/b.tmp"), "folder " + Path("old")};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Read("old/new/deeper/a"), "1");
  EXPECT_EQ(Read("old/b"), "2");
}

TEST_F(UploadCommitTest, FailedSyncFailsTheRequestAndLeavesNothing) {
  const struct {
    const char* name;
    std::string failing;  // the sync step that fails: a file's data, or a folder
    const char* message;
  } cases[] = {
      {"data of the second file", "b.tmp", "Cant sync uploaded file"},
      {"the folder at the end", "folder", "Cant sync uploaded file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetFaultHook([&](const platform::Step& step) {
      if (step.what != platform::kStepSync) return 0;
      const bool folder = step.name.empty();
      if (c.failing == "folder") return folder ? EIO : 0;
      return !folder && step.name.ends_with(c.failing) ? EIO : 0;
    });
    UploadCommit commit(user_);
    Result<void> step;
    for (const char* name : {"a", "b", "c"}) {
      ASSERT_TRUE(commit.OpenFolder("new"));
      ASSERT_TRUE(commit.CreateFile(name));
      ASSERT_TRUE(commit.Write(name));
      step = commit.StoreFile();
      if (!step) break;
    }
    if (step) step = commit.Finish();
    platform::SetFaultHook(nullptr);
    ASSERT_FALSE(step) << "a failed sync must fail the request";
    EXPECT_EQ(step.error().Code(), std::errc::io_error);
    EXPECT_EQ(commit.FailureMessage(), c.message);
    ASSERT_TRUE(commit.RemoveTemporaryFiles());
    ASSERT_TRUE(commit.Abandon());
    EXPECT_FALSE(Exists("new")) << "nothing of the request stays";
  }
}

}  // namespace
}  // namespace sendarbor::utility
