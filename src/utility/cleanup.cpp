#include "utility/cleanup.hpp"

#include "utility/names.hpp"

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace sendarbor::utility {
namespace {

Error RemoveAll(const std::vector<std::string>& fileNames, std::string_view suffix) {
  for (const std::string& fileName : fileNames) {
    std::string path = fileName + std::string(suffix);
    if (std::remove(path.c_str()) == 0) continue;
    Error failure = Error::FromErrno(errno, "remove", path);
    if (!failure.IsNotFound()) return failure;
  }
  return Error();
}

}  // namespace

Error ClearTempFiles(const std::vector<std::string>& fileNames) { return RemoveAll(fileNames, kTempSuffix); }

Error ClearFiles(const std::vector<std::string>& fileNames) { return RemoveAll(fileNames, ""); }

}  // namespace sendarbor::utility
