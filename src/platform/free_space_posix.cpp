/*
 * Asks statvfs for the blocks free to unprivileged users and multiplies them by the fragment size.
 */
#include "platform/free_space.hpp"

#include "platform/thread_rule.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <string>

namespace sendarbor::platform {

Result<std::uint64_t> FreeBytes(std::string_view path) {
  AssertMayBlock("FreeBytes");
  struct statvfs fs {};
  if (statvfs(std::string(path).c_str(), &fs) != 0) return Error::FromErrno(errno, "statvfs", path);
  // Both are widened first, so 3,000,000 blocks of 4096 bytes give 12,288,000,000 without
  // overflow.
  return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}

}  // namespace sendarbor::platform
