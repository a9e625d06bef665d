// What an upload leaves behind when it fails: none of its files and none of
// the folders it made, also after a fault anywhere in handling it (the
// random source failing, an allocation failing), when the receiver cleans
// up as it is destroyed without having finished; for a multipart request
// and for a PUT alike. And wherever a folder is swapped for a link while an
// upload works in it, nothing outside the user folder is written or
// removed. A successful upload answers with each stored file as it is on
// disk.
#include "config/config.hpp"
#include "controllers/put_receiver.hpp"
#include "controllers/upload_receiver.hpp"
#include "logger/logger.hpp"
#include "platform/fs.hpp"
#include "support/step_trap.hpp"
#include "support/system.hpp"
#include "utility/names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace sendarbor::controllers {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBoundary = "fault-boundary";

std::string Part(const std::string& name, const std::string& content) {
  return "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name +
         "\"\r\n\r\n" + content + "\r\n";
}

std::string Closing() { return "--" + std::string(kBoundary) + "--\r\n"; }

std::vector<std::string> Files() {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator("uploads/public")) {
    if (e.is_regular_file()) found.push_back(fs::relative(e.path(), "uploads/public").string());
  }
  return found;
}

class UploadFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = testing::MakeTempFolder("upload-fault-");
    oldCwd_ = fs::current_path();
    fs::current_path(base_);
    config::NewConfiguration("/nonexistent");
    config::CompleteDefaults();
    logger::NewLogger("false");
    fs::create_directories("uploads/public");
  }
  void TearDown() override {
    fs::current_path(oldCwd_);
    fs::remove_all(base_);
  }

  std::string base_;
  fs::path oldCwd_;
};

struct FaultCase {
  const char* name;
  int failingName;      // the stored name whose making throws (0: none)
  std::string body;     // what arrives before the fault
  std::size_t onDisk;   // files on disk just before the receiver goes
};

TEST_F(UploadFaultTest, ReceiverDestroyedUnfinishedRemovesTheRequestsFiles) {
  const std::string done = Part("a/done.txt", "complete");
  const std::string big(300'000, 'x');
  const FaultCase cases[] = {
      {"random source fails for the second file", 2, done + Part("b.bin", big), 1},
      {"random source fails for the third file", 3, done + Part("b.bin", big) + Part("c.bin", "c"), 2},
      // The request is dropped with a part half-written, as when the server
      // fails outside the receiver: the temporary file goes too.
      {"fault in the middle of a file", 0, done + Part("b.bin", big).substr(0, 200'000), 2},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    NameMaker names = [&](std::string_view clientName) -> Result<std::string> {
      if (++calls == c.failingName) throw std::bad_alloc();
      return utility::GenerateSaveFileName(clientName, 75);
    };
    {
      UploadReceiver receiver("uploads/public", 50, 0, std::string(kBoundary), names);
      if (c.failingName != 0) {
        EXPECT_THROW(receiver.Consume(c.body), std::bad_alloc);
      } else {
        EXPECT_TRUE(receiver.Consume(c.body));
      }
      EXPECT_EQ(Files().size(), c.onDisk);
    }
    EXPECT_EQ(Files(), std::vector<std::string>{});
  }
}

// The folders below the user folder, "/"-separated.
std::vector<std::string> Folders() {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator("uploads/public")) {
    if (e.is_directory()) found.push_back(fs::relative(e.path(), "uploads/public").generic_string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(UploadFaultTest, FailedRequestRemovesTheFoldersItMade) {
  const std::string big(1'000'001, 'x');
  struct Case {
    const char* name;
    std::string body;
    std::error_code cut;  // the transport failure that ends the body, if any
    unsigned status;
  };
  const Case cases[] = {
      {"second file too large", Part("old/new/a/one.txt", "1") + Part("old/new/b/two.bin", big) + Closing(), {}, 400},
      {"client gone in the second file", Part("old/new/a/one.txt", "1") + Part("old/new/b/two.bin", big).substr(0, 500),
       std::make_error_code(std::errc::connection_reset), 500},
      {"body ends early", Part("old/new/a/one.txt", "1") + Part("old/new/b/two.bin", "cut"), {}, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("uploads/public");
    fs::create_directories("uploads/public/old");
    UploadReceiver receiver("uploads/public", 50, 1, std::string(kBoundary));
    receiver.Consume(c.body);
    EXPECT_EQ(receiver.Finish(c.cut).status, c.status);
    EXPECT_EQ(Files(), std::vector<std::string>{});
    EXPECT_EQ(Folders(), std::vector<std::string>{"old"});
  }
}

TEST_F(UploadFaultTest, FolderAnotherUploadWroteIntoStays) {
  UploadReceiver failing("uploads/public", 50, 1, std::string(kBoundary));
  ASSERT_TRUE(failing.Consume(Part("shared/a.txt", "a") + Part("shared/sub/big.bin", std::string(500'000, 'x'))));
  UploadReceiver other("uploads/public", 50, 1, std::string(kBoundary));
  ASSERT_TRUE(other.Consume(Part("shared/b.txt", "b") + Closing()));
  EXPECT_EQ(other.Finish({}).status, 200u);
  failing.Consume(std::string(600'000, 'x'));
  EXPECT_EQ(failing.Finish({}).status, 400u);
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_EQ(fs::path(Files().front()).parent_path().generic_string(), "shared");
  EXPECT_EQ(Folders(), std::vector<std::string>{"shared"});
}

TEST_F(UploadFaultTest, SuccessNamesEveryStoredFileInPartOrder) {
  const std::string quoted = "--" + std::string(kBoundary) +
                             "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"q.txt\"\r\n"
                             "Content-Transfer-Encoding: quoted-printable\r\n\r\na=3Db\r\n";
  const std::string body = Part("dir\\sub/full chunk.bin", std::string(4096, 'x')) + Part("", "a field") +
                           Part("one over.bin", std::string(4097, 'y')) + Part("empty.txt", "") + quoted + Closing();
  UploadReceiver receiver("uploads/public", 50, 0, std::string(kBoundary), {}, {UploadAnswer::Json, "http://h"});
  ASSERT_TRUE(receiver.Consume(body));
  http::Reply reply = receiver.Finish({});
  ASSERT_EQ(reply.status, 200u);
  std::vector<std::string> stored = Files();
  ASSERT_EQ(stored.size(), 4u);
  // The stored names come from the disk; the reply must give the same ones.
  auto storedNamed = [&](std::string_view prefix) {
    for (const std::string& f : stored) {
      std::string name = fs::path(f).filename().string();
      if (name.starts_with(prefix)) return name;
    }
    return std::string("(none)");
  };
  const std::string full = storedNamed("fullchunk.bin_"), over = storedNamed("oneover.bin_"),
                    empty = storedNamed("empty.txt_"), q = storedNamed("q.txt_");
  // The file's parameters in its addresses: the folder, "/" encoded, only below the top.
  auto entry = [](std::string name, std::string storedName, std::string folder, int size) {
    const std::string params = std::string(folder.empty() ? "" : "folder=dir%2Fsub&") + "file=" + storedName;
    return "{\"name\":\"" + name + "\",\"stored\":\"" + storedName + "\",\"folder\":\"" + folder +
           "\",\"size\":" + std::to_string(size) + ",\"page\":\"http://h/file?" + params +
           "\",\"download\":\"http://h/download?" + params + "\"}";
  };
  EXPECT_EQ(reply.body, "[" + entry("full chunk.bin", full, "dir/sub", 4096) + "," +
                            entry("one over.bin", over, "", 4097) + "," + entry("empty.txt", empty, "", 0) + "," +
                            entry("q.txt", q, "", 3) + "]\n");
}

// A PUT's body against the limit, cut, or dropped unfinished: stored whole
// up to the limit, otherwise nothing stays, nor the folders it made.
TEST_F(UploadFaultTest, PutStoresWholeBodiesOnly) {
  struct Case {
    const char* name;
    std::int64_t limit;
    std::vector<std::string> pieces;
    std::error_code cut;
    unsigned status;  // 0: the receiver goes without Finish
  };
  const std::string half(500'000, 'h');
  const Case cases[] = {
      {"exactly the limit", 1'000'000, {half, half}, {}, 201},
      {"no limit", 0, {half, half, "x"}, {}, 201},
      {"empty body under a negative limit", -1, {}, {}, 201},
      {"one byte over the limit", 1'000'000, {half, half, "x"}, {}, 413},
      {"any byte under a negative limit", -1, {"x"}, {}, 413},
      {"client gone", 0, {half}, std::make_error_code(std::errc::connection_reset), 500},
      {"never finished", 0, {half}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("uploads/public");
    fs::create_directories("uploads/public/old");
    {
      PutReceiver receiver("uploads/public", "old/new/deeper", "f.bin_1", c.limit, "http://h/file?f");
      ASSERT_FALSE(receiver.Open());
      bool going = true;
      for (const std::string& piece : c.pieces) going = going && receiver.Consume(piece);
      EXPECT_EQ(going, c.status != 413);
      if (c.status != 0) {
        http::Reply reply = receiver.Finish(c.cut);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 201) {
          EXPECT_EQ(reply.HeaderValue("Location"), "http://h/file?f");
          EXPECT_EQ(reply.body, "http://h/file?f\n");
        }
        if (c.status == 413) EXPECT_EQ(reply.body, "Uploaded file to large\n");
      }
    }
    if (c.status == 201) {
      std::size_t size = 0;
      for (const std::string& piece : c.pieces) size += piece.size();
      EXPECT_EQ(Files(), std::vector<std::string>{testing::Native("old/new/deeper/f.bin_1")});
      EXPECT_EQ(fs::file_size("uploads/public/old/new/deeper/f.bin_1"), size);
    } else {
      EXPECT_EQ(Files(), std::vector<std::string>{});
      EXPECT_EQ(Folders(), std::vector<std::string>{"old"});
    }
  }
}

// A folder of the upload swapped for a link to a folder outside, at the
// moment between the upload opening it and using an entry in it.
TEST_F(UploadFaultTest, SwappedFolderLeadsNowhereOutside) {
  if (!testing::CanMakeLinks()) GTEST_SKIP() << testing::kNoLinks;
  const std::string stored = "f.txt_0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string outside = base_ + "/outside";
  struct Case {
    std::string_view step;
    const char* folder;  // the one swapped
    std::string name;
    bool fails;  // a second part makes the request fail, so its files are removed
  };
  const Case cases[] = {
      {platform::kStepMake, "uploads/public/a", "b", false},
      {platform::kStepCreate, "uploads/public/a/b", stored + ".tmp", false},
      {platform::kStepRename, "uploads/public/a/b", stored + ".tmp", false},
      {platform::kStepRemove, "uploads/public/a/b", stored, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.name);
    fs::remove_all("uploads/public");
    fs::remove_all(outside);
    fs::create_directories("uploads/public/a");
    fs::create_directories(outside);
    // What an attacker would hope to overwrite or remove.
    std::ofstream(outside + "/" + stored) << "precious";
    const auto outsideBefore = testing::TreeOf(outside);
    int calls = 0;
    NameMaker names = [&](std::string_view clientName) -> Result<std::string> {
      if (++calls == 1) return stored;
      return utility::GenerateSaveFileName(clientName, 75);
    };
    testing::StepTrap trap(c.step, c.folder, c.name,
                           [&](const platform::Step&) { testing::SwapForLink(testing::Native(c.folder), outside); });
    UploadReceiver receiver("uploads/public", c.fails ? 1 : 50, 0, std::string(kBoundary), names);
    receiver.Consume(Part("a/b/f.txt", "uploaded") + (c.fails ? Part("a/b/g.txt", "refused") : "") + Closing());
    EXPECT_EQ(receiver.Finish({}).status, c.fails ? 400u : 200u);
    EXPECT_TRUE(trap.Sprung());
    EXPECT_EQ(testing::TreeOf(outside), outsideBefore);
  }
}

}  // namespace
}  // namespace sendarbor::controllers
