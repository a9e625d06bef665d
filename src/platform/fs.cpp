#include "platform/fs.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sendarbor::platform {
namespace {

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

FileInfo FromStat(const struct stat& st, std::string_view path) {
  FileInfo info;
  info.name = BaseName(path);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.modified = {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  return info;
}

}  // namespace

Result<FileInfo> Stat(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Error::FromErrno(errno, "stat", path);
  return FromStat(st, path);
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return Error::FromErrno(errno, "lstat", path);
  return FromStat(st, path);
}

namespace {

// Reads every entry of an open folder stream and closes it.
Result<std::vector<DirEntry>> ReadEntries(DIR* dir, const std::string& path) {
  std::vector<DirEntry> entries;
  errno = 0;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st{};
      isDir = ::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(DirEntry{std::string(name), isDir});
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return Error::FromErrno(err, "readdirent", path);
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Error::FromErrno(errno, "open", path);
  return ReadEntries(dir, path);
}

Result<FileInfo> LstatAt(int folderFd, const std::string& name) {
  struct stat st{};
  if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Error::FromErrno(errno, "lstat", name);
  return FromStat(st, name);
}

Result<Folder> Folder::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open", path);
  return Folder(fd, path);
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::vector<DirEntry>> Folder::Entries() const {
  // The stream gets its own descriptor so that this one stays usable.
  int dup = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return Error::FromErrno(errno, "open", path_);
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    int err = errno;
    ::close(dup);
    return Error::FromErrno(err, "open", path_);
  }
  return ReadEntries(dir, path_);
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.Release();
  }
  return *this;
}

File::~File() { Close(); }

int File::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Error File::Close() {
  if (fd_ < 0) return {};
  int fd = Release();
  if (::close(fd) != 0 && errno != EINTR) return Error::FromErrno(errno, "close", "");
  return {};
}

Result<FileInfo> File::Info(std::string_view path) const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return Error::FromErrno(errno, "stat", path);
  return FromStat(st, path);
}

Error File::WriteAll(std::string_view bytes, std::string_view path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<File> OpenRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error::FromErrno(errno, "open", path);
  return File(fd);
}

Result<File> CreateTruncate(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error::FromErrno(errno, "open", path);
  return File(fd);
}

Error MkdirAll(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::FromErrno(ENOTDIR, "mkdir", path);
  }
  std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (Error e = MkdirAll(path.substr(0, slash))) return e;
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    int err = errno;
    // Another request may have made it at the same moment.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Error::FromErrno(err, "mkdir", path);
  }
  return {};
}

Error Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error::FromErrno(errno, "rename " + from, to);
  return {};
}

}  // namespace sendarbor::platform
