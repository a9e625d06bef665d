#pragma once
// The file-system calls the handlers need, kept apart so that another
// platform only has to provide this file's counterpart.
#include "common/error.hpp"
#include "text/time_format.hpp"

#include <cstdint>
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

// Information of the entry name of an open folder; a symbolic link is
// described, not followed.
Result<FileInfo> LstatAt(int folderFd, const std::string& name);

// An open folder, for looking up many of its entries cheaply.
class Folder {
 public:
  static Result<Folder> Open(const std::string& path);
  Folder(Folder&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // Entries but "." and "..", sorted by name in byte order.
  Result<std::vector<DirEntry>> Entries() const;
  Result<FileInfo> Lstat(const std::string& name) const { return LstatAt(fd_, name); }

 private:
  explicit Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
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

// Opens a file for reading without waiting: a named pipe or device opens at
// once instead of blocking the calling thread. FileInfo tells what it is.
Result<File> OpenRead(const std::string& path);
// Creates or empties a file for reading and writing, permission bits 0666.
Result<File> CreateTruncate(const std::string& path);
// Creates a folder with every missing parent, permission bits 0777.
Error MkdirAll(const std::string& path);
Error Rename(const std::string& from, const std::string& to);

}  // namespace sendarbor::platform
