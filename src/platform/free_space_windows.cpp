/*
 * Asks Windows for the bytes free to the calling user at path, quotas included, as an unsigned
 * 64-bit count.
 */
#include "platform/free_space.hpp"

#include "platform/thread_rule.hpp"
#include "platform/win32.hpp"

#include <windows.h>

namespace sendarbor::platform {

Result<std::uint64_t> FreeBytes(std::string_view path) {
  AssertMayBlock("FreeBytes");
  ULARGE_INTEGER available{};
  // The total and overall-free outputs are not wanted, so null is passed for them.
  if (!::GetDiskFreeSpaceExW(win32::SystemPath(path).c_str(), &available, nullptr, nullptr)) {
    return win32::LastFailure("GetDiskFreeSpaceEx", path);
  }
  return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace sendarbor::platform
