/*
 * Deletes each listed path, with or without the temporary suffix, in order.
 */
#include "utility/cleanup.hpp"

#include "platform/fs.hpp"
#include "utility/names.hpp"

#include <string_view>

namespace sendarbor::utility {
namespace {

Result<void> RemoveAll(const std::vector<std::string>& fileNames, std::string_view suffix) {
  for (const std::string& fileName : fileNames) {
    std::string path = fileName + std::string(suffix);
    Result<void> removed = platform::Remove(path);
    // A missing file counts as removed; any other failure returns at once and leaves later paths
    // untouched.
    if (!removed && !removed.error().IsNotFound()) return removed;
  }
  return {};
}

}  // namespace

Result<void> ClearTempFiles(const std::vector<std::string>& fileNames) { return RemoveAll(fileNames, kTempSuffix); }

Result<void> ClearFiles(const std::vector<std::string>& fileNames) { return RemoveAll(fileNames, ""); }

}  // namespace sendarbor::utility
