/*
 * Opens the folder by handle, confirms it is a directory, then queries its volume. Failures carry
 * the same operation names as on POSIX.
 */
#include "platform/folder_check.hpp"

#include "platform/thread_rule.hpp"
#include "platform/win32.hpp"

#include <windows.h>

namespace sendarbor::platform {

Result<void> CheckFolderAnswers(const std::string& path) {
  AssertMayBlock("check folder");
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder. The broad sharing mode leaves
  // others free to use it meanwhile.
  HANDLE folder = ::CreateFileW(win32::SystemPath(path).c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return win32::LastFailure("open", path);
  // Stays success unless a step fails; the handle is closed on every path.
  Result<void> answer;
  BY_HANDLE_FILE_INFORMATION st{};
  DWORD serial = 0;
  if (!::GetFileInformationByHandle(folder, &st)) {
    answer = win32::LastFailure("open", path);
  } else if ((st.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    answer = win32::Failure(ERROR_DIRECTORY, "open", path);
  } else if (!::GetVolumeInformationByHandleW(folder, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
    answer = win32::LastFailure("statvfs", path);
  }
  ::CloseHandle(folder);
  return answer;
}

}  // namespace sendarbor::platform
