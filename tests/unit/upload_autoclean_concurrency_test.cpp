// Uploads and auto-clean passes running at the same time, as they do in the
// server, where they meet on disk without any coordination: an upload ends
// with all of its files stored or none of them, the auto-clean never takes a
// fresh file and still removes the old ones. Built with ThreadSanitizer
// (scripts/sanitize.sh), the same run checks the shared logger and
// configuration store for data races.
#include "config/config.hpp"
#include "controllers/controllers.hpp"
#include "logger/logger.hpp"
#include "middleware/auth.hpp"
#include "support/system.hpp"
#include "utility/autoclean.hpp"
#include "utility/names.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sendarbor {
namespace {

namespace fs = std::filesystem;

constexpr int kWorkers = 4;
constexpr int kUploadsPerWorker = 12;
constexpr int kMaxPasses = 2000;  // bounds the auto-clean loop
constexpr std::string_view kBoundary = "concurrency-boundary";

struct Upload {
  std::string folder;  // below the user folder
  std::vector<std::pair<std::string, std::string>> files;  // name and content
  unsigned status = 0;
};

std::string MultipartBody(const Upload& upload) {
  std::string body;
  for (const auto& [name, content] : upload.files) {
    body += "--" + std::string(kBoundary) + "\r\n";
    body += "Content-Disposition: form-data; name=\"files\"; filename=\"" + upload.folder + "/" + name + "\"\r\n\r\n";
    body += content + "\r\n";
  }
  return body + "--" + std::string(kBoundary) + "--\r\n";
}

// Sends the upload through the route's handler, in pieces as the server would.
unsigned Post(const Upload& upload) {
  http::Request req;
  req.method = "POST";
  req.path = "/upload";
  req.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)});
  req.SetValue("user", middleware::UserFolder());
  http::Response response = controllers::Upload(req);
  if (!response.consumer) return response.reply.status;
  const std::string body = MultipartBody(upload);
  for (std::size_t pos = 0; pos < body.size(); pos += 1500) {
    if (!response.consumer->Consume(std::string_view(body).substr(pos, 1500))) break;
  }
  return response.consumer->Finish({}).status;
}

// The stored files below the user folder by original path ("a/b/x.txt"),
// with their contents; temporary files under their own names.
std::map<std::string, std::vector<std::string>> StoredFiles() {
  std::map<std::string, std::vector<std::string>> found;
  const fs::path root = "uploads/public";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = fs::relative(entry.path(), root);
    const std::string original =
        (rel.parent_path() / utility::GetOriginalFileName(rel.filename().string())).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    found[original].push_back(content.str());
  }
  return found;
}

void MakeOld(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "old";
  ASSERT_TRUE(testing::SetFileTime(path, std::chrono::system_clock::now() - std::chrono::hours(24 * 3))) << path;
}

class UploadDuringAutoCleanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = testing::MakeTempFolder("upload-autoclean-");
    oldCwd_ = fs::current_path();
    fs::current_path(base_);
    config::NewConfiguration("/nonexistent");
    config::CompleteDefaults();
    config::AddValue("MAX_FILES", "3");
    logger::NewLogger("info");
    fs::create_directories("uploads/public");
    // The log lines of the run (and the test's own messages) are kept and
    // shown only when the test fails.
    capture_.emplace();
  }

  void TearDown() override {
    std::string captured = capture_->Text();
    capture_.reset();
    if (HasFailure()) std::cerr << captured;
    fs::current_path(oldCwd_);
    fs::remove_all(base_);
  }

  std::string base_;
  fs::path oldCwd_;
  std::optional<testing::StdoutCapture> capture_;
};

TEST_F(UploadDuringAutoCleanTest, UploadsStayWholeOrVanishAndOldFilesGo) {
  // Nothing else touches these, and the walk reaches them first ("aged" sorts
  // before "shared" and "w0"), so the first pass removes them for sure.
  MakeOld("uploads/public/aged/2023/old.txt");
  MakeOld("uploads/public/aged.txt");

  std::vector<std::vector<Upload>> uploads(kWorkers);
  for (int w = 0; w < kWorkers; ++w) {
    for (int u = 0; u < kUploadsPerWorker; ++u) {
      Upload upload;
      // A folder of its own that the upload creates (and the folder pass may
      // remove again before the file is there), or one that all share.
      upload.folder = u % 2 ? "shared/deep" : "w" + std::to_string(w) + "/u" + std::to_string(u);
      const int files = u % 4 == 3 ? 4 : 2;  // four files: refused, MAX_FILES is 3
      for (int f = 0; f < files; ++f) {
        const std::string name = "w" + std::to_string(w) + "u" + std::to_string(u) + "f" + std::to_string(f) + ".txt";
        upload.files.emplace_back(name, std::string(5000 + 100 * f, static_cast<char>('a' + f)));
      }
      uploads[w].push_back(std::move(upload));
    }
  }

  std::atomic<int> running{kWorkers};
  std::thread cleaner([&running] {
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      utility::clearOldFiles("uploads", 1);
      utility::clearEmptyFolders("uploads");
      if (running.load() == 0) break;
    }
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&uploads, &running, w] {
      for (Upload& upload : uploads[w]) upload.status = Post(upload);
      --running;
    });
  }
  for (std::thread& t : workers) t.join();
  cleaner.join();

  EXPECT_FALSE(fs::exists("uploads/public/aged.txt"));
  EXPECT_FALSE(fs::exists("uploads/public/aged"));

  const auto stored = StoredFiles();
  std::set<std::string> expectedPaths;
  for (const auto& list : uploads) {
    for (const Upload& upload : list) {
      const bool refused = upload.files.size() > 3;
      SCOPED_TRACE(upload.folder + "/" + upload.files.front().first);
      // Also when the folder pass removed the upload's new folder before its
      // file was created there: the upload makes the folder again.
      EXPECT_EQ(upload.status, refused ? 400u : 200u);
      for (const auto& [name, content] : upload.files) {
        const auto it = stored.find(upload.folder + "/" + name);
        if (upload.status == 200) {
          ASSERT_NE(it, stored.end()) << name;
          EXPECT_EQ(it->second, std::vector<std::string>{content}) << name;
          expectedPaths.insert(it->first);
        } else {
          EXPECT_EQ(it, stored.end()) << name;
        }
      }
    }
  }
  // Nothing else is left: no temporary file, no file of a failed upload.
  std::set<std::string> storedPaths;
  for (const auto& [path, contents] : stored) storedPaths.insert(path);
  EXPECT_EQ(storedPaths, expectedPaths);
}

}  // namespace
}  // namespace sendarbor
