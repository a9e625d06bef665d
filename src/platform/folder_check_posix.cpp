/*
 * Opens the folder and asks its file system for statistics, closing the descriptor either way.
 * O_DIRECTORY makes a non-folder fail at the open.
 */
#include "platform/folder_check.hpp"

#include "platform/thread_rule.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace sendarbor::platform {

Result<void> CheckFolderAnswers(const std::string& path) {
  AssertMayBlock("check folder");
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open", path);
  struct statvfs st{};
  const int asked = ::fstatvfs(fd, &st);
  // errno is saved first, since close may overwrite it.
  const int err = errno;
  ::close(fd);
  if (asked != 0) return Error::FromErrno(err, "statvfs", path);
  return {};
}

}  // namespace sendarbor::platform
