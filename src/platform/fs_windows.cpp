// The file-system calls on Windows: every entry of a folder is opened,
// created, renamed and removed relative to the folder's handle (NtCreateFile
// with the handle as its root, never through a link: FILE_OPEN_REPARSE_POINT),
// and a name opened through a Root is opened first and then judged by the
// place where the opened handle really lies.
#include "platform/fs.hpp"

#include "platform/step_hook.hpp"
#include "platform/thread_rule.hpp"
#include "platform/win32.hpp"
#include "text/lexical_path.hpp"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace sendarbor::platform {
namespace {

using win32::LastFailure;
using win32::SystemPath;

HANDLE H(NativeFile handle) { return reinterpret_cast<HANDLE>(handle); }
NativeFile N(HANDLE handle) { return reinterpret_cast<NativeFile>(handle); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What an open folder is used for: listing it, and opening its entries.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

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

FILETIME AsFileTime(LARGE_INTEGER t) {
  return FILETIME{static_cast<DWORD>(t.QuadPart), static_cast<DWORD>(t.QuadPart >> 32)};
}

// A symbolic link or a junction: a name that leads elsewhere. Other reparse
// points (deduplicated or cloud files) are ordinary files and folders.
bool IsLinkTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

// Each piece is asked for by itself: GetFileInformationByHandle also makes
// the file's full name, which costs Wine a look-up per level of the path.
Result<FileInfo> InfoOfHandle(HANDLE handle, std::string_view path, std::string_view op) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  FILE_ID_INFO id{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
      !::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    return LastFailure(op, path);
  }
  bool link = false;
  if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    link = ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) && IsLinkTag(tag.ReparseTag);
  }
  FileInfo info;
  info.name = std::string(text::BaseName(path, kPathSeparators));
  info.isLink = link;
  info.isDirectory = !link && (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.isRegular = !link && !info.isDirectory && (basic.FileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  info.size = info.isDirectory ? 0 : static_cast<std::int64_t>(standard.EndOfFile.QuadPart);
  info.modified = FromFileTime(AsFileTime(basic.LastWriteTime));
  // The 128-bit identifier folded into 64 bits: NTFS keeps its file index
  // in the low half, ReFS uses both.
  std::uint64_t low = 0, high = 0;
  std::memcpy(&low, id.FileId.Identifier, sizeof low);
  std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
  info.device = id.VolumeSerialNumber;
  info.inode = low ^ high;
  return info;
}

HANDLE OpenHandle(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  std::wstring wide = SystemPath(path);
  return ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Where an open file or folder lies, links resolved: its volume's serial
// number, ":", and its path on that volume. Two handles lie in the same place
// when these agree, whatever the length of the path (the DOS form of
// GetFinalPathNameByHandleW is limited to MAX_PATH under Wine).
Result<std::string> Place(HANDLE handle, std::string_view path) {
  FILE_ID_INFO id{};
  if (!::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) return LastFailure("realpath", path);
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
  char serial[24];
  std::snprintf(serial, sizeof serial, "%016llX:", static_cast<unsigned long long>(id.VolumeSerialNumber));
  return serial + win32::Utf8(onVolume);
}

Error NotFound(std::string_view op, std::string_view path) { return Error::FromErrno(ENOENT, op, path); }

bool IsFolder(HANDLE h) {
  FILE_BASIC_INFO basic{};
  return ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
         (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Error NtFailure(NTSTATUS status, std::string_view op, std::string_view path) {
  if (status == static_cast<NTSTATUS>(0xC0000103L)) return Error::FromErrno(ENOTDIR, op, path);  // STATUS_NOT_A_DIRECTORY
  // A folder removed while a handle still holds it stays until that handle
  // closes; what is opened or created in it meanwhile fails as in a folder
  // that is gone.
  if (status == static_cast<NTSTATUS>(0xC0000056L)) return Error::FromErrno(ENOENT, op, path);  // STATUS_DELETE_PENDING
  return win32::Failure(::RtlNtStatusToDosError(status), op, path);
}

// Opens name relative to the open folder dir, as NtCreateFile does; the status.
NTSTATUS OpenRelative(HANDLE dir, std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                      ULONG options, HANDLE* out) {
  UNICODE_STRING text{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                      static_cast<USHORT>(name.size() * sizeof(wchar_t)), name.data()};
  OBJECT_ATTRIBUTES where;
  InitializeObjectAttributes(&where, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  *out = nullptr;
  return ::NtCreateFile(out, access | SYNCHRONIZE, &where, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                        options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

// How an entry of a folder is opened: NtCreateFile's access, sharing,
// disposition and options.
struct EntryOpen {
  ACCESS_MASK access;
  ULONG share;
  ULONG disposition;
  ULONG options;
};

// Whether name is one element of a path: never empty, "." or "..", and
// without a separator, a drive or stream mark (":") or NUL.
bool IsOneElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

// Opens the entry name of the open folder dir (whose path is path) relative
// to it, once the step hook was told; a name that is not one element fails
// with EINVAL. A failure is op's, naming the entry, or named when given.
Result<File> OpenEntry(HANDLE dir, const std::string& path, std::string_view name, std::string_view op,
                       std::string_view step, EntryOpen how, std::string_view named = {}) {
  const std::string entry = JoinName(path, name);
  if (named.empty()) named = entry;
  if (!IsOneElement(name)) return Error::FromErrno(EINVAL, op, named);
  std::wstring wide = win32::Wide(name);
  AtStep(step, path, name);
  HANDLE h = nullptr;
  NTSTATUS status = OpenRelative(dir, wide, how.access, how.share, how.disposition, how.options, &h);
  if (status < 0) return NtFailure(status, op, named);
  return File(N(h));
}

// Marks the open entry to be removed when its last handle closes.
bool Dispose(HANDLE h) {
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
}

// An entry as the reading of its folder describes it: what lstat(2) tells
// but the device and the inode (left 0).
FileInfo FromDirEntry(const FILE_FULL_DIR_INFO& e) {
  FileInfo info;
  info.name = win32::Utf8(std::wstring_view(e.FileName, e.FileNameLength / sizeof(wchar_t)));
  // For a reparse point the tag is in EaSize.
  info.isLink = (e.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(e.EaSize);
  info.isDirectory = !info.isLink && (e.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.isRegular = !info.isLink && !info.isDirectory && (e.FileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  info.size = info.isDirectory ? 0 : static_cast<std::int64_t>(e.EndOfFile.QuadPart);
  info.modified = FromFileTime(AsFileTime(e.LastWriteTime));
  return info;
}

// Reads the next entries of the open folder h with one call, from the
// first entry when restart, into batch (emptied first), but "." and "..";
// a link (symbolic link or junction) is not a folder, as lstat(2) sees it.
// False at the end of the folder.
Result<bool> ReadSomeEntries(HANDLE h, const std::string& path, bool restart, std::vector<FileInfo>& batch) {
  alignas(8) static thread_local char buffer[64 * 1024];
  batch.clear();
  if (!::GetFileInformationByHandleEx(h, restart ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo, buffer,
                                      sizeof buffer)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_NO_MORE_FILES) return false;
    return win32::Failure(code, "readdirent", path);
  }
  // The batch is taken out of the shared buffer first: the caller may list
  // another folder on this thread.
  for (std::size_t at = 0;;) {
    const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer + at);
    std::wstring_view wname(e->FileName, e->FileNameLength / sizeof(wchar_t));
    if (wname != L"." && wname != L"..") batch.push_back(FromDirEntry(*e));
    if (e->NextEntryOffset == 0) break;
    at += e->NextEntryOffset;
  }
  return true;
}

// Reads the entries of the open folder h, calling visit for each but "."
// and "..".
Result<void> ReadEntries(HANDLE h, const std::string& path, const std::function<void(FileInfo&)>& visit) {
  std::vector<FileInfo> batch;
  for (bool restart = true;; restart = false) {
    Result<bool> more = ReadSomeEntries(h, path, restart, batch);
    if (!more) return more.error();
    if (!*more) return {};
    for (FileInfo& info : batch) visit(info);
  }
}

// Removes the entry name of the open folder dir (whose path is path): the
// empty folder name when folder is true, else anything but a folder (a link
// is removed itself, also a link to a folder).
Result<void> RemoveEntry(HANDLE dir, const std::string& path, std::string_view name, bool folder) {
  auto opened = OpenEntry(dir, path, name, "remove", kStepRemove,
                          {DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                           (folder ? FILE_DIRECTORY_FILE : 0u) | FILE_OPEN_REPARSE_POINT});
  if (!opened) return opened.error();
  auto info = opened->Info(name);
  if (!info) return info.error();
  if (folder && info->isLink) return Error::FromErrno(ENOTDIR, "remove", JoinName(path, name));
  if (!folder && info->isDirectory) return Error::FromErrno(EISDIR, "remove", JoinName(path, name));
  if (!Dispose(H(opened->Native()))) return LastFailure("remove", JoinName(path, name));
  return {};
}

}  // namespace

Result<void> CloseNative(NativeFile handle) {
  if (!::CloseHandle(H(handle))) return LastFailure("close", "");
  return {};
}

Result<FileInfo> Stat(const std::string& path) {
  AssertMayBlock("Stat");
  HANDLE h = OpenHandle(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return LastFailure("stat", path);
  File opened(N(h));  // closed again at once
  return opened.Info(path);
}

// ---- Folder -----------------------------------------------------------------

Result<Folder> Folder::Open(const std::string& path) {
  AssertMayBlock("Folder::Open");
  HANDLE h = OpenHandle(path, kFolderAccess, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return LastFailure("open", path);
  if (!IsFolder(h)) {
    ::CloseHandle(h);
    return Error::FromErrno(ENOTDIR, "open", path);
  }
  return Folder(N(h), path);
}

Result<FileInfo> Folder::Info() const {
  AssertMayBlock("Folder::Info");
  return InfoOfHandle(H(Native()), path_, "stat");
}

Result<std::string> Folder::RealPath() const {
  AssertMayBlock("Folder::RealPath");
  return Place(H(Native()), path_);
}

Result<std::vector<DirEntry>> Folder::Entries() const {
  AssertMayBlock("Folder::Entries");
  // Read through the open handle, so that what is listed is the folder that
  // was opened (and checked), whatever happens to its path meanwhile.
  std::vector<DirEntry> entries;
  Result<void> read = ReadEntries(H(Native()), path_, [&entries](FileInfo& info) {
    entries.push_back(DirEntry{std::move(info.name), info.isDirectory});
  });
  if (!read) return read.error();
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<void> Folder::ForEachEntry(const std::function<void(std::string_view, bool)>& visit) const {
  AssertMayBlock("Folder::ForEachEntry");
  return ReadEntries(H(Native()), path_, [&visit](FileInfo& info) { visit(info.name, info.isDirectory); });
}

Result<void> Folder::ForEachInfo(const std::function<void(std::string_view, Result<FileInfo>&)>& visit) const {
  AssertMayBlock("Folder::ForEachInfo");
  return ReadEntries(H(Native()), path_, [&visit](FileInfo& info) {
    std::string name = std::move(info.name);
    info.name.clear();
    Result<FileInfo> described(std::move(info));
    visit(name, described);
  });
}

Result<std::vector<Folder::Described>> Folder::ReadBatch(bool fromStart) const {
  AssertMayBlock("Folder::ReadBatch");
  // The reading of the folder describes each entry: nothing is looked up by name.
  std::vector<FileInfo> infos;
  for (bool restart = fromStart; infos.empty(); restart = false) {
    Result<bool> more = ReadSomeEntries(H(Native()), path_, restart, infos);
    if (!more) return more.error();
    if (!*more) break;
  }
  std::vector<Described> batch;
  batch.reserve(infos.size());
  for (FileInfo& info : infos) {
    std::string name = std::move(info.name);
    info.name.clear();
    batch.push_back(Described{std::move(name), std::move(info)});
  }
  return batch;
}

Result<FileInfo> Folder::Lstat(std::string_view name) const {
  AssertMayBlock("Folder::Lstat");
  auto opened = OpenEntry(H(Native()), path_, name, "lstat", kStepStat,
                          {FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT});
  if (!opened) return opened.error();
  return InfoOfHandle(H(opened->Native()), name, "lstat");
}

std::vector<Result<FileInfo>> Folder::LstatAll(const std::vector<DirEntry>& entries) const {
  AssertMayBlock("Folder::LstatAll");
  // One more reading of the folder through its handle describes every entry
  // at once: no entry is looked up by its name (under Wine each look-up
  // walks the whole path).
  std::unordered_map<std::string, FileInfo> found;
  Result<void> read = ReadEntries(H(Native()), path_, [&found](FileInfo& info) {
    std::string name = std::move(info.name);
    info.name.clear();
    found.insert_or_assign(std::move(name), std::move(info));
  });
  std::vector<Result<FileInfo>> infos;
  infos.reserve(entries.size());
  for (const DirEntry& e : entries) {
    if (!read) {
      infos.push_back(Error::FromCode(read.error().Code(), "lstat", e.name));
      continue;
    }
    auto it = found.find(e.name);
    if (it == found.end()) {
      infos.push_back(Error::FromErrno(ENOENT, "lstat", e.name));  // gone since the folder was read
    } else {
      infos.push_back(std::move(it->second));
    }
  }
  return infos;
}

Result<Folder> Folder::OpenFolder(std::string_view name) const {
  AssertMayBlock("Folder::OpenFolder");
  auto opened = OpenEntry(H(Native()), path_, name, "open", kStepOpen,
                          {kFolderAccess, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT});
  if (!opened) return opened.error();
  Folder folder(opened->Release(), PathOf(name));
  auto info = folder.Info();
  if (!info) return info.error();
  if (info->isLink) return Error::FromErrno(ELOOP, "open", folder.Path());
  return folder;
}

Result<File> Folder::OpenFile(std::string_view name) const {
  AssertMayBlock("Folder::OpenFile");
  // Others may read, write, rename and remove the file meanwhile, as on
  // POSIX systems.
  auto file = OpenEntry(H(Native()), path_, name, "open", kStepOpen,
                        {GENERIC_READ, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_SEQUENTIAL_ONLY});
  if (!file) return file.error();
  auto info = file->Info(name);
  if (!info) return info.error();
  if (info->isLink) return Error::FromErrno(ELOOP, "open", PathOf(name));
  return file;
}

Result<Folder> Folder::MakeFolder(std::string_view name) const {
  AssertMayBlock("Folder::MakeFolder");
  // The handle of the create is the folder made: one look-up of the name.
  auto made = OpenEntry(H(Native()), path_, name, "mkdir", kStepMake,
                        {kFolderAccess, kShareAll, FILE_CREATE, FILE_DIRECTORY_FILE});
  if (!made) return made.error();
  return Folder(made->Release(), PathOf(name));
}

Result<File> Folder::CreateLocked(std::string_view name) const {
  AssertMayBlock("Folder::CreateLocked");
  // The share mode is the lock: while the upload holds the file open, others
  // may read it but neither write nor remove it, so a sweep of stale
  // temporary files (RemoveIfUnlocked) cannot take it. A sweep that holds the
  // name at this moment makes the create fail for a moment; try again.
  for (int attempt = 0;; ++attempt) {
    auto file = OpenEntry(H(Native()), path_, name, "open", kStepCreate,
                          {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, FILE_OVERWRITE_IF,
                           FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT});
    if (file) return file;
    const std::error_code code = file.error().Code();
    if (code != std::errc::device_or_resource_busy && code != std::errc::permission_denied) return file.error();
    if (attempt == 3) return Error::FromErrno(EBUSY, "lock", PathOf(name));
    ::Sleep(1);
  }
}

Result<File> Folder::OpenLocked(std::string_view name, bool create) const {
  AssertMayBlock("Folder::OpenLocked");
  // The sharing mode is the lock: another open for writing fails while this
  // one holds the file; reading, renaming and removing stay allowed.
  auto file = OpenEntry(H(Native()), path_, name, "open", create ? kStepCreate : kStepOpen,
                        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         create ? FILE_OPEN_IF : FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT});
  if (!file) {
    const std::error_code code = file.error().Code();
    if (code == std::errc::device_or_resource_busy || code == std::errc::permission_denied) {
      return Error::FromErrno(EWOULDBLOCK, "lock", PathOf(name));
    }
    return file.error();
  }
  auto info = file->Info(name);
  if (!info) return info.error();
  if (info->isLink) return Error::FromErrno(ELOOP, "open", PathOf(name));
  return file;
}

Result<void> Folder::Rename(std::string_view from, std::string_view to) const {
  AssertMayBlock("Folder::Rename");
  return RenameInto(from, *this, to);
}

Result<void> Folder::RenameInto(std::string_view from, const Folder& target, std::string_view to) const {
  AssertMayBlock("Folder::RenameInto");
  const std::string op = "rename " + PathOf(from);
  if (!IsOneElement(to)) return Error::FromErrno(EINVAL, op, target.PathOf(to));
  auto opened = OpenEntry(H(Native()), path_, from, op, kStepRename,
                          {DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT},
                          target.PathOf(to));
  if (!opened) return opened.error();
  // The new name is given relative to the target folder's handle, so the
  // entry lands in the folder that was opened. (SetFileInformationByHandle
  // would take the name for a path of the current folder under Wine.)
  const std::wstring wideTo = win32::Wide(to);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFORMATION) + wideTo.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = H(target.Native());
  rename->FileNameLength = static_cast<ULONG>(wideTo.size() * sizeof(wchar_t));
  std::copy(wideTo.begin(), wideTo.end(), rename->FileName);
  IO_STATUS_BLOCK io{};
  NTSTATUS status = ::NtSetInformationFile(H(opened->Native()), &io, rename, static_cast<ULONG>(buffer.size()),
                                           FileRenameInformation);
  if (status < 0) return NtFailure(status, op, target.PathOf(to));
  return {};
}

Result<void> Folder::Sync() const {
  AssertMayBlock("Folder::Sync");
  AtStep(kStepSync, path_, "");
  if (int fault = FaultAt(kStepSync, path_, "")) return Error::FromErrno(fault, "sync", path_);
  return {};
}

Result<void> Folder::RemoveFile(std::string_view name) const {
  AssertMayBlock("Folder::RemoveFile");
  return RemoveEntry(H(Native()), path_, name, false);
}

Result<void> Folder::RemoveFolder(std::string_view name) const {
  AssertMayBlock("Folder::RemoveFolder");
  return RemoveEntry(H(Native()), path_, name, true);
}

Result<bool> Folder::RemoveIfUnlocked(std::string_view name) const {
  AssertMayBlock("Folder::RemoveIfUnlocked");
  // Asking for the right to remove fails while the upload that writes the
  // file holds it (CreateLocked shares no removal).
  auto opened = OpenEntry(H(Native()), path_, name, "open", kStepRemove,
                          {DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_OPEN,
                           FILE_OPEN_REPARSE_POINT});
  if (!opened) {
    if (opened.error().Code() == std::errc::device_or_resource_busy) return false;  // being written
    if (opened.error().IsNotFound()) return false;
    return opened.error();
  }
  auto info = opened->Info(name);
  if (!info || !info->isRegular) return false;  // a folder or a link: not an upload
  if (!Dispose(H(opened->Native()))) return LastFailure("remove", PathOf(name));
  return true;
}

Result<FileLock> Folder::Lock(std::string_view name) const {
  AssertMayBlock("Folder::Lock");
  auto opened = OpenEntry(H(Native()), path_, name, "open", kStepOpen,
                          {GENERIC_READ | GENERIC_WRITE, kShareAll, FILE_OPEN_IF,
                           FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT});
  if (!opened) return opened.error();
  FileLock lock(opened->Release());
  OVERLAPPED at{};
  if (!::LockFileEx(H(lock.Native()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      return Error::FromErrno(EWOULDBLOCK, "lock", PathOf(name));
    }
    return win32::Failure(code, "lock", PathOf(name));
  }
  return lock;
}

// ---- File -------------------------------------------------------------------

Result<FileInfo> File::Info(std::string_view path) const {
  AssertMayBlock("File::Info");
  return InfoOfHandle(H(Native()), path, "stat");
}

Result<std::size_t> File::Read(char* out, std::size_t size, std::string_view path) {
  AssertMayBlock("File::Read");
  DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(H(Native()), out, want, &got, nullptr)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return std::size_t{0};
    return win32::Failure(code, "read", path);
  }
  return static_cast<std::size_t>(got);
}

Result<void> File::WriteAll(std::string_view bytes, std::string_view path) {
  AssertMayBlock("File::WriteAll");
  while (!bytes.empty()) {
    DWORD want = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD wrote = 0;
    if (!::WriteFile(H(Native()), bytes.data(), want, &wrote, nullptr)) return LastFailure("write", path);
    bytes.remove_prefix(wrote);
  }
  return {};
}

Result<void> File::SyncData(std::string_view path) const {
  AssertMayBlock("File::SyncData");
  AtStep(kStepSync, "", path);
  if (int fault = FaultAt(kStepSync, "", path)) return Error::FromErrno(fault, "sync", path);
#ifndef SENDARBOR_NO_SYNC
  if (!::FlushFileBuffers(H(Native()))) {
    // A handle opened for reading has written nothing to flush.
    if (::GetLastError() != ERROR_ACCESS_DENIED) return LastFailure("sync", path);
  }
#endif
  return {};
}

void File::StartWriteback(std::uint64_t, std::uint64_t) { AssertMayBlock("File::StartWriteback"); }

Result<void> File::CutTo(std::uint64_t size, std::string_view path) {
  AssertMayBlock("File::CutTo");
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(H(Native()), FileEndOfFileInfo, &end, sizeof end)) {
    return LastFailure("truncate", path);
  }
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(H(Native()), at, nullptr, FILE_BEGIN)) return LastFailure("seek", path);
  return {};
}

// ---- Root -------------------------------------------------------------------

Result<Root> Root::Open(const std::string& path) {
  AssertMayBlock("Root::Open");
  HANDLE h = OpenHandle(path, kFolderAccess, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return LastFailure("open", path);
  return Root(N(h), path);
}

Result<std::string> Root::RealPath() const {
  AssertMayBlock("Root::RealPath");
  return Place(H(Native()), path_);
}

Result<NativeFile> Root::OpenBelow(const Folder* from, std::string_view rel, Use use, std::string_view op) const {
  AssertMayBlock("Root::OpenBelow");
  const std::string& base = from != nullptr ? from->Path() : path_;
  const std::string full = JoinName(base, rel);
  if (rel.find('\0') != std::string_view::npos) return NotFound(op, full);
  AtStep(kStepOpen, base, rel);
  // Windows has no open that refuses to leave a folder: open, then judge the
  // place that was opened by its final path, links and ".." resolved, and
  // use that handle.
  DWORD access = use == Use::Read ? GENERIC_READ : use == Use::Folder ? kFolderAccess : FILE_READ_ATTRIBUTES;
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (use == Use::Read ? FILE_FLAG_SEQUENTIAL_SCAN : 0);
  HANDLE h = OpenHandle(full, access, kShareAll, OPEN_EXISTING, flags);
  if (h == INVALID_HANDLE_VALUE) return LastFailure(op, full);
  File opened(N(h));
  Result<std::string> realRoot = RealPath();
  if (!realRoot) return realRoot.error();
  Result<std::string> real = Place(h, full);
  if (!real) return real.error();
  if (!LiesBelow(*real, *realRoot)) {
    return Error(full + ": outside the user folder", std::make_error_code(std::errc::no_such_file_or_directory));
  }
  if (use == Use::Folder && !IsFolder(h)) return Error::FromErrno(ENOTDIR, op, full);
  return opened.Release();
}

// ---- Paths the configuration names ------------------------------------------

Result<void> MkdirAll(const std::string& path) {
  AssertMayBlock("MkdirAll");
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
    HANDLE child = nullptr;
    // Another request may make the same level at the same moment: open-if.
    NTSTATUS status = OpenRelative(parent, element, FILE_LIST_DIRECTORY | FILE_TRAVERSE, kShareAll, FILE_OPEN_IF,
                                   FILE_DIRECTORY_FILE, &child);
    ::CloseHandle(parent);
    if (status < 0) {
      if (::RtlNtStatusToDosError(status) == ERROR_DIRECTORY) return Error::FromErrno(ENOTDIR, "mkdir", path);
      return NtFailure(status, "mkdir", path);
    }
    parent = child;
  }
  ::CloseHandle(parent);
  return {};
}

}  // namespace sendarbor::platform
