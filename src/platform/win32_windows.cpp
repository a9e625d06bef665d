/*
 * Carries UTF-8 text, paths and error codes across to the Windows wide-character API. Wide, Utf8,
 * CurrentFolder and the drive-relative branch of SystemPath all ask the system for a size first,
 * then fill a buffer of that size. SystemPath picks a root and lets Resolve rebuild the elements
 * after it, passing back through itself when the system supplies a missing part. Failure turns
 * Windows codes into errors through ErrnoOf and MessageOf.
 */
#include "platform/win32.hpp"

#include <windows.h>
#include <winsock2.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace sendarbor::platform::win32 {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The call without a buffer returns the number of UTF-16 units needed, and the second call fills
  // exactly that many.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\..." or "C:/...".
bool HasDriveRoot(std::wstring_view p) {
  return p.size() >= 3 && p[1] == L':' && IsSeparator(p[2]) &&
         ((p[0] >= L'a' && p[0] <= L'z') || (p[0] >= L'A' && p[0] <= L'Z'));
}

std::wstring CurrentFolder() {
  // Without a buffer the call counts the terminating NUL, and with one it does not: for "C:\work"
  // the first call gives 8 and the second 7.
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring out(n, L'\0');
  n = ::GetCurrentDirectoryW(n, out.data());
  out.resize(n);
  return out;
}

// root ("C:" or "\\server\share") followed by the elements of rest, with "."
// dropped and ".." taking away the element before it (never the root).
std::wstring Resolve(std::wstring_view root, std::wstring_view rest) {
  std::vector<std::wstring_view> kept;
  std::size_t start = 0;
  // The <= makes one more pass after the last separator, so a trailing element is kept, and empty
  // elements are skipped. For root "\\?\C:" and rest "\a\.\b\..\c" the result is "\\?\C:\a\c".
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::wstring_view element = rest.substr(start, end - start);
    if (element == L"..") {
      // A ".." with nothing kept is dropped, so the root survives.
      if (!kept.empty()) kept.pop_back();
    } else if (!element.empty() && element != L".") {
      kept.push_back(element);
    }
    start = end + 1;
  }
  std::wstring out(root);
  for (std::wstring_view element : kept) {
    out += L'\\';
    out += element;
  }
  if (kept.empty()) out += L'\\';
  return out;
}

}  // namespace

std::wstring SystemPath(std::string_view path) {
  std::wstring wide = Wide(path);
  // A path already in extended form is returned unresolved.
  if (wide.starts_with(L"\\\\?\\")) return wide;
  if (wide.size() >= 2 && IsSeparator(wide[0]) && IsSeparator(wide[1])) {
    // \\server\share\rest
    std::size_t server = wide.find_first_of(L"\\/", 2);
    // For "//srv/pub/a/../b" the root "srv/pub" becomes "\\?\UNC\srv\pub" and the result is
    // "\\?\UNC\srv\pub\b". With no separator after the share, rest is empty and the result ends in
    // "\".
    std::size_t share = server == std::wstring::npos ? server : wide.find_first_of(L"\\/", server + 1);
    std::wstring_view all(wide);
    std::wstring_view root = all.substr(2, share == std::wstring::npos ? std::wstring::npos : share - 2);
    std::wstring_view rest = share == std::wstring::npos ? std::wstring_view() : all.substr(share);
    std::wstring unc = L"\\\\?\\UNC\\";
    for (wchar_t c : root) unc += IsSeparator(c) ? L'\\' : c;
    return Resolve(unc, rest);
  }
  if (HasDriveRoot(wide)) return Resolve(L"\\\\?\\" + wide.substr(0, 2), std::wstring_view(wide).substr(2));
  if (!wide.empty() && (IsSeparator(wide[0]) || (wide.size() >= 2 && wide[1] == L':'))) {
    // Relative to the current drive, or to a drive's own current folder: rare
    // enough to leave to the system.
    DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    full.resize(n);
    return SystemPath(Utf8(full));
  }
  std::wstring base = CurrentFolder();
  if (base.starts_with(L"\\\\?\\")) return Resolve(base, wide);
  // Joined with the current folder, the path passes back through SystemPath into the drive or UNC
  // branch. A doubled separator after a root folder such as "C:\" gives an empty element, which
  // Resolve skips.
  return SystemPath(Utf8(base + L"\\" + wide));
}

int ErrnoOf(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DELETE_PENDING:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_INVALID_ACCESS:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
      return EINVAL;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case WSAESHUTDOWN:
      return EPIPE;
    case ERROR_OPERATION_ABORTED:
      return ECANCELED;
    case ERROR_NOT_SUPPORTED:
      return ENOTSUP;
    case WSAEWOULDBLOCK:
      return EAGAIN;
    case WSAEINTR:
      return EINTR;
    case WSAECONNRESET:
    case WSAENETRESET:
      return ECONNRESET;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAENOTCONN:
      return ENOTCONN;
    case WSAENOBUFS:
      return ENOBUFS;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAENOTSOCK:
      return ENOTSOCK;
    // Unlisted codes fall here, and Failure reads EIO as no match.
    default:
      return EIO;
  }
}

std::string MessageOf(unsigned long code) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the buffer argument, hence the cast of &text.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) return "Windows error " + std::to_string(code);
  std::wstring_view message(text, n);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.remove_suffix(1);
  }
  // message points into the system's buffer, so it is converted before LocalFree.
  std::string out = Utf8(message);
  ::LocalFree(text);
  return out;
}

Error Failure(unsigned long code, std::string_view op, std::string_view path) {
  // A code with a POSIX counterpart reads as it does on every system;
  // the others keep the system's own message and code.
  int err = ErrnoOf(code);
  // ERROR_IO_DEVICE has no case and falls to EIO by default. Naming it here keeps it on the POSIX
  // path, while any other EIO means no counterpart was found.
  if (err != EIO || code == ERROR_IO_DEVICE) return Error::FromErrno(err, op, path);
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += MessageOf(code);
  return Error(std::move(text), std::error_code(static_cast<int>(code), std::system_category()));
}

// GetLastError is read at once, so this belongs right after the failing call, before anything else
// that may set the thread's last error.
Error LastFailure(std::string_view op, std::string_view path) { return Failure(::GetLastError(), op, path); }

}  // namespace sendarbor::platform::win32
