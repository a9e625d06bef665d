#pragma once
// Whether a folder still answers: the look a health check takes at the
// storage, which on a network mount may fail or hang.
#include "common/error.hpp"

#include <string>

namespace sendarbor::platform {

// Looks path up and opens it as a folder, then asks the file system that
// holds it for its sizes (statvfs on POSIX systems, the volume's details on
// Windows), a question a network mount passes on to its servers. Writes
// nothing. Fails with the first failure; may hang as long as the mount does.
Result<void> CheckFolderAnswers(const std::string& path);

}  // namespace sendarbor::platform
