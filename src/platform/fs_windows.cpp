#include "platform/fs.hpp"

#include "platform/win32.hpp"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <system_error>

namespace sendarbor::platform {
namespace {

using win32::LastFailure;
using win32::SystemPath;

HANDLE H(NativeFile handle) { return reinterpret_cast<HANDLE>(handle); }
NativeFile N(HANDLE handle) { return reinterpret_cast<NativeFile>(handle); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  std::size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string InFolder(const std::string& folder, std::string_view name) {
  std::string path = folder;
  path += kPathSeparator;
  path += name;
  return path;
}

// A FILETIME (100-nanosecond steps since 1601-01-01 UTC) as seconds and
// nanoseconds since 1970-01-01 UTC.
TimeStamp FromFileTime(FILETIME ft) {
  constexpr std::int64_t kEpochDifference = 116444736000000000;  // 1601 to 1970, in steps
  std::int64_t steps = static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                                 ft.dwLowDateTime) -
                       kEpochDifference;
  std::int64_t seconds = steps / 10'000'000;
  std::int64_t rest = steps % 10'000'000;
  if (rest < 0) {
    rest += 10'000'000;
    --seconds;
  }
  return {seconds, static_cast<std::int32_t>(rest * 100)};
}

std::int64_t Size(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

// A symbolic link or a junction: a name that leads elsewhere. Other reparse
// points (deduplicated or cloud files) are ordinary files and folders.
bool IsLinkTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

FileInfo FromAttributes(DWORD attributes, bool link, std::int64_t size, FILETIME written, std::string_view path) {
  FileInfo info;
  info.name = BaseName(path);
  info.isLink = link;
  info.isDirectory = !link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.isRegular = !link && !info.isDirectory && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  info.size = info.isDirectory ? 0 : size;
  info.modified = FromFileTime(written);
  return info;
}

Result<FileInfo> InfoOfHandle(HANDLE handle, std::string_view path, std::string_view op) {
  BY_HANDLE_FILE_INFORMATION st{};
  if (!::GetFileInformationByHandle(handle, &st)) return LastFailure(op, path);
  bool link = false;
  if (st.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    link = ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) && IsLinkTag(tag.ReparseTag);
  }
  FileInfo info = FromAttributes(st.dwFileAttributes, link, Size(st.nFileSizeHigh, st.nFileSizeLow),
                                 st.ftLastWriteTime, path);
  info.device = st.dwVolumeSerialNumber;
  info.inode = (static_cast<std::uint64_t>(st.nFileIndexHigh) << 32) | st.nFileIndexLow;
  return info;
}

HANDLE OpenHandle(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  std::wstring wide = SystemPath(path);
  return ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// The reparse tag of a link at path, read from its folder entry.
DWORD ReparseTag(const std::string& path) {
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW(SystemPath(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return 0;
  ::FindClose(find);
  return data.dwReserved0;
}

// Where an open file or folder lies, links resolved: its volume's serial
// number, ":", and its path on that volume. Two handles lie in the same place
// when these agree, whatever the length of the path (the DOS form of
// GetFinalPathNameByHandleW is limited to MAX_PATH under Wine).
Result<std::string> Place(HANDLE handle, std::string_view path) {
  BY_HANDLE_FILE_INFORMATION st{};
  if (!::GetFileInformationByHandle(handle, &st)) return LastFailure("realpath", path);
  std::vector<char> buffer(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
  for (;;) {
    if (::GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) break;
    DWORD code = ::GetLastError();
    if (code != ERROR_MORE_DATA || buffer.size() > (1u << 20)) return win32::Failure(code, "realpath", path);
    buffer.resize(buffer.size() * 4);
  }
  const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  std::wstring_view onVolume(name->FileName, name->FileNameLength / sizeof(wchar_t));
  while (onVolume.size() > 1 && onVolume.back() == L'\\') onVolume.remove_suffix(1);
  char serial[16];
  std::snprintf(serial, sizeof serial, "%08lX:", static_cast<unsigned long>(st.dwVolumeSerialNumber));
  return serial + win32::Utf8(onVolume);
}

Result<std::string> RealPathOfOpen(const std::string& path) {
  HANDLE h = OpenHandle(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return LastFailure("realpath", path);
  Result<std::string> real = Place(h, path);
  ::CloseHandle(h);
  return real;
}

// Whether the resolved path `real` is `root` or lies below it.
bool Below(const std::string& real, const std::string& root) {
  if (real == root) return true;
  if (!root.empty() && root.back() == '\\') return real.compare(0, root.size(), root) == 0;
  return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '\\';
}

Error NotFound(std::string_view op, std::string_view path) { return Error::FromErrno(ENOENT, op, path); }

// The entries of the folder at path, read through FindFirstFileExW; a link
// (symbolic link or junction) is not a folder, as lstat(2) sees it.
FolderListing ReadFolder(const std::string& path) {
  FolderListing listing;
  WIN32_FIND_DATAW data{};
  std::wstring pattern = SystemPath(path) + L"\\*";
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) listing.read = win32::Failure(code, "open", path);
    return listing;
  }
  for (;;) {
    std::wstring_view wname(data.cFileName);
    if (wname != L"." && wname != L"..") {
      bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(data.dwReserved0);
      bool isDir = !link && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      listing.entries.push_back(DirEntry{win32::Utf8(wname), isDir});
    }
    if (!::FindNextFileW(find, &data)) {
      DWORD code = ::GetLastError();
      if (code != ERROR_NO_MORE_FILES) listing.read = win32::Failure(code, "readdirent", path);
      break;
    }
  }
  ::FindClose(find);
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return listing;
}

}  // namespace

Result<FileInfo> Stat(const std::string& path) {
  HANDLE h = OpenHandle(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return LastFailure("stat", path);
  Result<FileInfo> info = InfoOfHandle(h, path, "stat");
  ::CloseHandle(h);
  return info;
}

Result<FileInfo> Lstat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data)) return LastFailure("lstat", path);
  bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(ReparseTag(path));
  return FromAttributes(data.dwFileAttributes, link, Size(data.nFileSizeHigh, data.nFileSizeLow),
                        data.ftLastWriteTime, path);
}


FolderListing ListFolder(const std::string& path) { return ReadFolder(path); }

Result<void> ForEachEntry(const std::string& path, const std::function<void(std::string_view, bool)>& visit) {
  WIN32_FIND_DATAW data{};
  std::wstring pattern = SystemPath(path) + L"\\*";
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return LastFailure("open", path);
  Result<void> read;
  for (;;) {
    std::wstring_view wname(data.cFileName);
    if (wname != L"." && wname != L"..") {
      bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(data.dwReserved0);
      visit(win32::Utf8(wname), !link && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    }
    if (!::FindNextFileW(find, &data)) {
      DWORD code = ::GetLastError();
      if (code != ERROR_NO_MORE_FILES) read = win32::Failure(code, "readdirent", path);
      break;
    }
  }
  ::FindClose(find);
  return read;
}

Result<Folder> Folder::Open(const std::string& path) {
  HANDLE h = OpenHandle(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return LastFailure("open", path);
  BY_HANDLE_FILE_INFORMATION st{};
  if (!::GetFileInformationByHandle(h, &st) || !(st.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(h);
    return Error::FromErrno(ENOTDIR, "open", path);
  }
  return Folder(N(h), path);
}

Folder::~Folder() {
  if (fd_ != kNoFile) ::CloseHandle(H(fd_));
}

Result<std::vector<DirEntry>> Folder::Entries() const {
  // Read through the open handle, so that what is listed is the folder that
  // was opened (and checked), whatever happens to its path meanwhile.
  std::vector<DirEntry> entries;
  alignas(8) static thread_local char buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(H(fd_), kind, buffer, sizeof buffer)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_NO_MORE_FILES) break;
      return win32::Failure(code, "readdirent", path_);
    }
    kind = FileFullDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer + at);
      std::wstring_view wname(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (wname != L"." && wname != L"..") {
        // For a reparse point the tag is in EaSize.
        bool link = (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(e->EaSize);
        bool isDir = !link && (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entries.push_back(DirEntry{win32::Utf8(wname), isDir});
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<FileInfo> Folder::Lstat(const std::string& name) const {
  Result<FileInfo> info = platform::Lstat(InFolder(path_, name));
  if (info) info->name = name;
  if (!info && info.error().IsNotFound()) return Error::FromCode(info.error().Code(), "lstat", name);
  return info;
}

std::vector<Result<FileInfo>> Folder::LstatAll(const std::vector<DirEntry>& entries) const {
  std::vector<Result<FileInfo>> infos;
  infos.reserve(entries.size());
  for (const DirEntry& e : entries) {
    Result<FileInfo> info = Lstat(e.name);
    if (info) info->name.clear();
    infos.push_back(std::move(info));
  }
  return infos;
}

Result<void> File::Close() {
  if (fd_ == kNoFile) return {};
  if (!::CloseHandle(H(Release()))) return LastFailure("close", "");
  return {};
}

Result<FileInfo> File::Info(std::string_view path) const { return InfoOfHandle(H(fd_), path, "stat"); }

Result<std::size_t> File::Read(char* out, std::size_t size, std::string_view path) {
  DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(H(fd_), out, want, &got, nullptr)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return std::size_t{0};
    return win32::Failure(code, "read", path);
  }
  return static_cast<std::size_t>(got);
}

Result<void> File::WriteAll(std::string_view bytes, std::string_view path) {
  while (!bytes.empty()) {
    DWORD want = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD wrote = 0;
    if (!::WriteFile(H(fd_), bytes.data(), want, &wrote, nullptr)) return LastFailure("write", path);
    bytes.remove_prefix(wrote);
  }
  return {};
}

Result<File> OpenRead(const std::string& path) {
  // Others may read, write, rename and remove the file meanwhile, as on
  // POSIX systems; a folder opens too, and tells what it is by its Info.
  HANDLE h = OpenHandle(path, GENERIC_READ, kShareAll, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN);
  if (h == INVALID_HANDLE_VALUE) return LastFailure("open", path);
  return File(N(h));
}

Result<File> CreateTruncate(const std::string& path) {
  HANDLE h = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return LastFailure("open", path);
  return File(N(h));
}

Result<void> MkdirAll(const std::string& path) {
  const std::wstring full = SystemPath(path);
  DWORD attributes = ::GetFileAttributesW(full.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return Error::FromErrno(ENOTDIR, "mkdir", path);
  }
  // Each level is opened, or made, by its name within the level above it, as
  // mkdirat(2) does: looking a long path up again at every level would cost
  // the square of its depth (under Wine, a look-up per element).
  const bool unc = full.starts_with(L"\\\\?\\UNC\\");
  std::size_t rootEnd = unc ? full.find(L'\\', full.find(L'\\', 8) + 1) : full.find(L'\\', 4);
  if (rootEnd == std::wstring::npos) return Error::FromErrno(ENOENT, "mkdir", path);
  const std::wstring root = full.substr(0, rootEnd + 1);
  HANDLE parent = ::CreateFileW(root.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (parent == INVALID_HANDLE_VALUE) return LastFailure("mkdir", path);
  for (std::size_t start = rootEnd + 1; start < full.size();) {
    std::size_t end = full.find(L'\\', start);
    if (end == std::wstring::npos) end = full.size();
    std::wstring element = full.substr(start, end - start);
    start = end + 1;
    if (element.empty()) continue;
    UNICODE_STRING name{static_cast<USHORT>(element.size() * sizeof(wchar_t)),
                        static_cast<USHORT>(element.size() * sizeof(wchar_t)), element.data()};
    OBJECT_ATTRIBUTES where;
    InitializeObjectAttributes(&where, &name, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE child = nullptr;
    // Another request may make the same level at the same moment: open-if.
    NTSTATUS status = ::NtCreateFile(&child, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, &where, &io, nullptr,
                                     FILE_ATTRIBUTE_NORMAL, kShareAll, FILE_OPEN_IF,
                                     FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    ::CloseHandle(parent);
    if (status < 0) {
      DWORD code = ::RtlNtStatusToDosError(status);
      if (code == ERROR_DIRECTORY || status == static_cast<NTSTATUS>(0xC0000103L)) {  // STATUS_NOT_A_DIRECTORY
        return Error::FromErrno(ENOTDIR, "mkdir", path);
      }
      return win32::Failure(code, "mkdir", path);
    }
    parent = child;
  }
  ::CloseHandle(parent);
  return {};
}

Result<void> Rename(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return LastFailure("rename " + from, to);
  }
  return {};
}

Result<void> RemoveFile(const std::string& path) {
  std::wstring wide = SystemPath(path);
  if (::DeleteFileW(wide.c_str())) return {};
  DWORD code = ::GetLastError();
  // A link to a folder (symbolic link or junction) is removed as a folder.
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) && IsLinkTag(ReparseTag(path))) {
    if (::RemoveDirectoryW(wide.c_str())) return {};
    code = ::GetLastError();
  }
  return win32::Failure(code, "remove", path);
}

Result<void> RemoveFolder(const std::string& path) {
  if (!::RemoveDirectoryW(SystemPath(path).c_str())) return LastFailure("remove", path);
  return {};
}

Result<void> Remove(const std::string& path) {
  std::wstring wide = SystemPath(path);
  if (::DeleteFileW(wide.c_str())) return {};
  DWORD code = ::GetLastError();
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (::RemoveDirectoryW(wide.c_str())) return {};
    code = ::GetLastError();
  }
  return win32::Failure(code, "remove", path);
}

Result<std::string> RealPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return NotFound("realpath", path);
  return RealPathOfOpen(std::string(path));
}

Result<bool> ResolvesInside(std::string_view root, std::string_view path) {
  Result<std::string> realRoot = RealPath(root);
  if (realRoot.has_error()) return realRoot.error();
  Result<std::string> realPath = RealPath(path);
  if (realPath.has_error()) return realPath.error();
  return Below(*realPath, *realRoot);
}

Result<Root> Root::Open(const std::string& path) {
  HANDLE h = OpenHandle(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return LastFailure("open", path);
  return Root(N(h), path);
}

Root::~Root() {
  if (fd_ != kNoFile) ::CloseHandle(H(fd_));
}

std::string Root::PathOf(std::string_view rel) const {
  if (rel.empty() || rel == ".") return path_;
  std::string joined = path_;
  joined += kPathSeparator;
  joined += rel;
  return joined;
}

Result<NativeFile> Root::OpenBelow(std::string_view rel, Use use, std::string_view op) const {
  const std::string full = PathOf(rel);
  if (rel.find('\0') != std::string_view::npos) return NotFound(op, full);
  // Windows has no open that refuses to leave a folder: open, then judge the
  // place that was opened by its final path, links and ".." resolved.
  DWORD access = use == Use::Read ? GENERIC_READ : use == Use::Folder ? FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES
                                                                      : FILE_READ_ATTRIBUTES;
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (use == Use::Read ? FILE_FLAG_SEQUENTIAL_SCAN : 0);
  HANDLE h = OpenHandle(full, access, kShareAll, OPEN_EXISTING, flags);
  if (h == INVALID_HANDLE_VALUE) return LastFailure(op, full);
  auto close = [h] { ::CloseHandle(h); };
  Result<std::string> realRoot = Place(H(fd_), path_);
  if (!realRoot) {
    close();
    return realRoot.error();
  }
  Result<std::string> real = Place(h, full);
  if (!real) {
    close();
    return real.error();
  }
  if (!Below(*real, *realRoot)) {
    close();
    return Error(full + ": outside the user folder", std::make_error_code(std::errc::no_such_file_or_directory));
  }
  if (use == Use::Folder) {
    BY_HANDLE_FILE_INFORMATION st{};
    if (!::GetFileInformationByHandle(h, &st) || !(st.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      close();
      return Error::FromErrno(ENOTDIR, op, full);
    }
  }
  return N(h);
}

Result<File> CreateLocked(const std::string& path) {
  // The share mode is the lock: while the upload holds the file open, others
  // may read it but neither write nor remove it, so a sweep of stale
  // temporary files (RemoveIfUnlocked) cannot take it. A sweep that holds the
  // name at this moment makes the create fail for a moment; try again.
  for (int attempt = 0;; ++attempt) {
    HANDLE h = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (h != INVALID_HANDLE_VALUE) return File(N(h));
    DWORD code = ::GetLastError();
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) return win32::Failure(code, "open", path);
    if (attempt == 3) return Error::FromErrno(EBUSY, "lock", path);
    ::Sleep(1);
  }
}

Result<bool> RemoveIfUnlocked(const std::string& path) {
  // Asking for the right to remove fails while the upload that writes the
  // file holds it (CreateLocked shares no removal).
  HANDLE h = OpenHandle(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    if (code == ERROR_SHARING_VIOLATION) return false;  // being written
    Error failure = win32::Failure(code, "open", path);
    if (failure.IsNotFound()) return false;
    return failure;
  }
  BY_HANDLE_FILE_INFORMATION st{};
  bool plainFile = ::GetFileInformationByHandle(h, &st) &&
                   !(st.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  if (!plainFile) {  // a folder or a link: not an upload
    ::CloseHandle(h);
    return false;
  }
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose)) {
    Error failure = LastFailure("remove", path);
    ::CloseHandle(h);
    return failure;
  }
  ::CloseHandle(h);
  return true;
}

Result<FileLock> FileLock::Acquire(const std::string& path) {
  HANDLE h = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return LastFailure("open", path);
  OVERLAPPED at{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD code = ::GetLastError();
    ::CloseHandle(h);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Error::FromErrno(EWOULDBLOCK, "lock", path);
    return win32::Failure(code, "lock", path);
  }
  return FileLock(N(h));
}

FileLock::~FileLock() {
  if (fd_ != kNoFile) ::CloseHandle(H(fd_));
}

}  // namespace sendarbor::platform
