// A fault anywhere in handling an upload (the random source failing, an
// allocation failing) still leaves none of the request's files behind: the
// receiver cleans up when it is destroyed without having finished.
#include "config/config.hpp"
#include "controllers/upload_receiver.hpp"
#include "logger/logger.hpp"
#include "support/system.hpp"
#include "utility/names.hpp"

#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
}  // namespace sendarbor::controllers
