#pragma once
// Removal of the files of an upload that failed.
#include "common/error.hpp"

#include <string>
#include <vector>

namespace sendarbor::utility {

// Removes, in order, the temporary file (path + ".tmp") of every stored-file
// path in fileNames. A file that does not exist is skipped. The first other
// removal failure stops the work and is returned; removals before it stay
// done. Returns a non-failed Error when the list is used up.
Result<void> ClearTempFiles(const std::vector<std::string>& fileNames);

// The same as ClearTempFiles for the stored-file paths themselves.
Result<void> ClearFiles(const std::vector<std::string>& fileNames);

}  // namespace sendarbor::utility
