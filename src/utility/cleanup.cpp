#include "utility/cleanup.hpp"

#include "platform/fs.hpp"
#include "utility/names.hpp"

#include <string_view>

namespace sendarbor::utility {
namespace {

Error RemoveAll(const std::vector<std::string>& fileNames, std::string_view suffix) {
  for (const std::string& fileName : fileNames) {
    std::string path = fileName + std::string(suffix);
    Error failure = platform::Remove(path);
    if (failure && !failure.IsNotFound()) return failure;
  }
  return Error();
}

}  // namespace

Error ClearTempFiles(const std::vector<std::string>& fileNames) { return RemoveAll(fileNames, kTempSuffix); }

Error ClearFiles(const std::vector<std::string>& fileNames) { return RemoveAll(fileNames, ""); }

}  // namespace sendarbor::utility
