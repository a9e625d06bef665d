#pragma once
// The file-system calls the program needs, kept apart so that each system
// provides its own implementation (fs_posix.cpp, fs_windows.cpp). Paths are
// UTF-8 texts whose elements are separated by kPathSeparator.
#include "common/error.hpp"
#include "common/time_stamp.hpp"
#include "platform/path_separator.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sendarbor::platform {

// The system's handle of an open file or folder: a descriptor on POSIX
// systems, a HANDLE on Windows. kNoFile marks none.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

struct FileInfo {
  std::string name;  // last element of the path
  std::int64_t size = 0;
  TimeStamp modified;
  bool isDirectory = false;
  bool isRegular = false;
  bool isLink = false;  // only from the calls that do not follow links
  // Which file it is: the same pair names the same file while it exists.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

struct DirEntry {
  std::string name;
  bool isDirectory = false;
};

// Information of a path, following symbolic links.
Result<FileInfo> Stat(const std::string& path);
// Information of a path itself; a symbolic link is described, not followed.
Result<FileInfo> Lstat(const std::string& path);

// The entries of a folder that a reading delivered, sorted by name in byte
// order, and whether the reading succeeded: its failure is what kept the
// folder from opening or cut the reading short (the entries read before it
// are kept). An entry that vanishes while it is read is left out.
struct FolderListing {
  std::vector<DirEntry> entries;
  Result<void> read;
};
FolderListing ListFolder(const std::string& path);

// Calls visit(name, isDirectory) for every entry of a folder but "." and
// "..", in the order the file system keeps them, holding only a small buffer
// of them at a time however large the folder. A link is never a directory here.
Result<void> ForEachEntry(const std::string& path, const std::function<void(std::string_view, bool)>& visit);

// An open folder, for looking up many of its entries cheaply.
class Folder {
 public:
  static Result<Folder> Open(const std::string& path);
  // Takes over handle, an open folder; path names it in failures.
  Folder(NativeFile handle, std::string path) : fd_(handle), path_(std::move(path)) {}
  Folder(Folder&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = kNoFile; }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // Entries but "." and "..", sorted by name in byte order.
  Result<std::vector<DirEntry>> Entries() const;
  // Information of the entry name; a symbolic link is described, not followed.
  Result<FileInfo> Lstat(const std::string& name) const;
  // Lstat of every entry, in order, with the names left empty (the caller
  // has them). Many at once go to the kernel in batches (io_uring) where it
  // offers that, which costs far fewer system calls than one each.
  std::vector<Result<FileInfo>> LstatAll(const std::vector<DirEntry>& entries) const;
  const std::string& Path() const { return path_; }

 private:
  NativeFile fd_ = kNoFile;
  std::string path_;
};

// An open file, closed on destruction unless released.
class File {
 public:
  File() = default;
  explicit File(NativeFile handle) : fd_(handle) {}
  File(File&& o) noexcept : fd_(o.Release()) {}
  File& operator=(File&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = o.Release();
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  NativeFile Native() const { return fd_; }
  bool IsOpen() const { return fd_ != kNoFile; }
  // Gives up the handle: the caller closes it.
  NativeFile Release() { return std::exchange(fd_, kNoFile); }
  // Closes now; the failure of the close, if any.
  Result<void> Close();
  // Information of the open file; name is the given path's last element.
  Result<FileInfo> Info(std::string_view path) const;
  // Reads up to size bytes from the current position; 0 at the end of the
  // file. path names the file in failures.
  Result<std::size_t> Read(char* out, std::size_t size, std::string_view path);
  // Writes all bytes.
  Result<void> WriteAll(std::string_view bytes, std::string_view path);

 private:
  NativeFile fd_ = kNoFile;
};

// A folder opened as the root of client-named paths: every name opened
// through it stays inside, the kernel enforcing it (openat2 with
// RESOLVE_BENEATH) where it can. A name that leads outside, through ".." or
// a symbolic link, fails with the not-found failure, as if it did not exist.
// Where the kernel cannot judge (no openat2, an absolute link, or a system
// without such a call) the resolved place of what was opened is compared with
// the root's, with the same results.
//
// rel is a relative path separated by kPathSeparator, already cleaned; "" or
// "." is the root itself.
class Root {
 public:
  static Result<Root> Open(const std::string& path);
  Root(Root&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = kNoFile; }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  ~Root();

  const std::string& Path() const { return path_; }
  // rel joined to the root's path, for messages and logs.
  std::string PathOf(std::string_view rel) const;

  // Opens rel for reading without waiting (a named pipe or device opens at once).
  Result<File> OpenRead(std::string_view rel) const;
  // Information of rel, following links; name is rel's last element.
  Result<FileInfo> Stat(std::string_view rel) const;
  Result<Folder> OpenFolder(std::string_view rel) const;
  // Whether rel resolves to a place inside the root; false for a link that
  // leads outside or nowhere (dangling, or a loop).
  bool LeadsInside(std::string_view rel) const;

 private:
  // What an open below the root is for.
  enum class Use { Read, Info, Folder };
  Root(NativeFile handle, std::string path) : fd_(handle), path_(std::move(path)) {}
  Result<NativeFile> OpenBelow(std::string_view rel, Use use, std::string_view op) const;

  NativeFile fd_ = kNoFile;
  std::string path_;
};

// The absolute path of path with every symbolic link, "." and ".."
// resolved, for telling whether two paths lead to the same place; fails with
// the system's failure (not found when a part is missing). On Windows it is
// the volume's serial number, ":" and the path on that volume, a form that
// has no length limit.
Result<std::string> RealPath(std::string_view path);

// Whether path, with every symbolic link resolved, is root (also resolved) or
// lies below it. Fails with the not-found failure (ENOENT or ENOTDIR, see
// Error::IsNotFound) when path or root does not exist, and with the system's
// failure when either cannot be resolved for another reason.
Result<bool> ResolvesInside(std::string_view root, std::string_view path);

// Creates (or empties) the temporary file of an upload, read and write,
// permission bits 0666, and holds an exclusive advisory lock on it until it is
// closed, so that a sweep of stale temporary files (RemoveIfUnlocked, also in
// another process) never takes a file that is being written.
Result<File> CreateLocked(const std::string& path);

// Removes path if no process holds a lock on it (CreateLocked); true when it
// was removed, false when it is in use or already gone.
Result<bool> RemoveIfUnlocked(const std::string& path);

// Holds an exclusive advisory lock on a file (created if needed) for as long
// as the object lives; Acquire fails with EWOULDBLOCK when another process
// (or another lock in this one) holds it.
class FileLock {
 public:
  static Result<FileLock> Acquire(const std::string& path);
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = kNoFile; }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(NativeFile handle) : fd_(handle) {}
  NativeFile fd_ = kNoFile;
};

// Opens a file for reading without waiting: a named pipe or device opens at
// once instead of blocking the calling thread. FileInfo tells what it is.
Result<File> OpenRead(const std::string& path);
// Creates or empties a file for reading and writing, permission bits 0666.
Result<File> CreateTruncate(const std::string& path);
// Creates a folder with every missing parent, permission bits 0777.
Result<void> MkdirAll(const std::string& path);
Result<void> Rename(const std::string& from, const std::string& to);
// Removes a file, or a symbolic link itself (never a folder).
Result<void> RemoveFile(const std::string& path);
// Removes an empty folder.
Result<void> RemoveFolder(const std::string& path);
// Removes a file or an empty folder, whichever path names.
Result<void> Remove(const std::string& path);

}  // namespace sendarbor::platform
