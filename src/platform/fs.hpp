#pragma once
// The file-system calls the handlers need, kept apart so that another
// platform only has to provide this file's counterpart.
#include "common/error.hpp"
#include "text/time_format.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::platform {

struct FileInfo {
  std::string name;  // last element of the path
  std::int64_t size = 0;
  text::TimeStamp modified;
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
// Entries of a folder but "." and "..", sorted by name in byte order.
Result<std::vector<DirEntry>> ReadDir(const std::string& path);

// Calls visit(name, isDirectory) for every entry of a folder but "." and
// "..", in the order the file system keeps them, holding only a small buffer
// of them at a time however large the folder. A link is never a directory here.
Error ForEachEntry(const std::string& path, const std::function<void(std::string_view, bool)>& visit);

// Information of the entry name of an open folder; a symbolic link is
// described, not followed.
Result<FileInfo> LstatAt(int folderFd, const std::string& name);

// An open folder, for looking up many of its entries cheaply.
class Folder {
 public:
  static Result<Folder> Open(const std::string& path);
  // Takes over fd, an open folder; path names it in failures.
  Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Folder(Folder&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // Entries but "." and "..", sorted by name in byte order.
  Result<std::vector<DirEntry>> Entries() const;
  Result<FileInfo> Lstat(const std::string& name) const { return LstatAt(fd_, name); }
  // Lstat of every entry, in order, with the names left empty (the caller
  // has them). Many at once go to the kernel in batches (io_uring) where it
  // offers that, which costs far fewer system calls than one each.
  std::vector<Result<FileInfo>> LstatAll(const std::vector<DirEntry>& entries) const;
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// An open file descriptor, closed on destruction unless released.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& o) noexcept : fd_(o.Release()) {}
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int Fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release();
  // Closes now; the failure of the close, if any.
  Error Close();
  // Information of the open file; name is the given path's last element.
  Result<FileInfo> Info(std::string_view path) const;
  // Writes all bytes.
  Error WriteAll(std::string_view bytes, std::string_view path);

 private:
  int fd_ = -1;
};

// A folder opened as the root of client-named paths: every name opened
// through it stays inside, the kernel enforcing it (openat2 with
// RESOLVE_BENEATH) where it can. A name that leads outside, through ".." or
// a symbolic link, fails with the not-found failure, as if it did not exist.
// Where the kernel cannot judge (no openat2, or an absolute link) the name's
// resolved place is compared with the root's, with the same results.
//
// rel is a relative "/"-separated path, already cleaned; "" or "." is the
// root itself.
class Root {
 public:
  static Result<Root> Open(const std::string& path);
  Root(Root&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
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
  Root(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Result<int> OpenFd(std::string_view rel, int flags, std::string_view op) const;

  int fd_ = -1;
  std::string path_;
};

// The absolute path of path with every symbolic link, "." and ".."
// resolved; fails with the system's failure (not found when a part is missing).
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
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Opens a file for reading without waiting: a named pipe or device opens at
// once instead of blocking the calling thread. FileInfo tells what it is.
Result<File> OpenRead(const std::string& path);
// Creates or empties a file for reading and writing, permission bits 0666.
Result<File> CreateTruncate(const std::string& path);
// Creates a folder with every missing parent, permission bits 0777.
Error MkdirAll(const std::string& path);
Error Rename(const std::string& from, const std::string& to);

}  // namespace sendarbor::platform
