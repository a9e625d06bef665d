#pragma once
// What the Windows implementation files share: UTF-8 and UTF-16 texts, paths
// in the form the wide calls take, and Windows error codes classified like
// POSIX ones. Included by *_windows.cpp files only.
#include "common/error.hpp"

#include <string>
#include <string_view>

namespace sendarbor::platform::win32 {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// path (UTF-8, "\" or "/" between its elements, relative to the working
// folder or absolute) as an absolute extended-length path ("\\?\C:\..."),
// so that neither the 260-character limit nor the trimming of trailing dots
// and spaces applies. "." and ".." elements are resolved by text first.
std::wstring SystemPath(std::string_view path);

// The POSIX error number that stands for a Windows error code (ERROR_* or
// WSAE*), so that callers classify failures alike on every system (for
// example Error::IsNotFound); EIO when none fits.
int ErrnoOf(unsigned long code);

// The system's own message for a Windows error code, without the final line end.
std::string MessageOf(unsigned long code);

// The failure "<op> <path>: <message>" for a Windows error code: with the
// POSIX error number that ErrnoOf gives, and its standard message, so that
// failures read alike on every system; when none fits, with the Windows code
// (in std::system_category()) and the system's own message.
Error Failure(unsigned long code, std::string_view op, std::string_view path);

// Failure for the calling thread's last error (GetLastError).
Error LastFailure(std::string_view op, std::string_view path);

}  // namespace sendarbor::platform::win32
