#include "platform/fs.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <linux/openat2.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sendarbor::platform {
namespace {

int Fd(NativeFile handle) { return static_cast<int>(handle); }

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
  info.isLink = S_ISLNK(st.st_mode);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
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

Result<FileInfo> Folder::Lstat(const std::string& name) const {
  struct stat st{};
  if (::fstatat(Fd(fd_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Error::FromErrno(errno, "lstat", name);
  return FromStat(st, name);
}

Result<Folder> Folder::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open", path);
  return Folder(fd, path);
}

Folder::~Folder() {
  if (fd_ != kNoFile) ::close(Fd(fd_));
}

namespace {

// Reads the entries of an open folder with getdents64, calling visit for each.
Result<void> ReadEntriesOf(int fd, const std::string& path, const std::function<void(std::string_view, bool)>& visit) {
  alignas(8) char buffer[32 * 1024];
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "readdirent", path);
    }
    if (n == 0) return {};
    for (long at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
      at += d->d_reclen;
      std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      bool isDir = d->d_type == DT_DIR;
      if (d->d_type == DT_UNKNOWN) {
        struct stat st{};
        isDir = ::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      visit(name, isDir);
    }
  }
}

}  // namespace

Result<void> ForEachEntry(const std::string& path, const std::function<void(std::string_view, bool)>& visit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open", path);
  File folder(fd);
  return ReadEntriesOf(fd, path, visit);
}

FolderListing ListFolder(const std::string& path) {
  FolderListing listing;
  listing.read = ForEachEntry(path, [&listing](std::string_view name, bool isDirectory) {
    listing.entries.push_back(DirEntry{std::string(name), isDirectory});
  });
  // Byte order: std::string compares its characters as unsigned bytes.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return listing;
}

Result<std::vector<DirEntry>> Folder::Entries() const {
  // The kernel's own record of entries, read straight from this descriptor:
  // no stream, no second descriptor.
  std::vector<DirEntry> entries;
  if (::lseek(Fd(fd_), 0, SEEK_SET) < 0) return Error::FromErrno(errno, "readdirent", path_);
  Result<void> read = ReadEntriesOf(Fd(fd_), path_, [&entries](std::string_view name, bool isDir) {
    entries.push_back(DirEntry{std::string(name), isDir});
  });
  if (!read) return read.error();
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

namespace {

FileInfo FromStatx(const struct statx& sx) {
  FileInfo info;
  info.size = static_cast<std::int64_t>(sx.stx_size);
  info.modified = {static_cast<std::int64_t>(sx.stx_mtime.tv_sec), static_cast<std::int32_t>(sx.stx_mtime.tv_nsec)};
  info.isDirectory = S_ISDIR(sx.stx_mode);
  info.isRegular = S_ISREG(sx.stx_mode);
  info.isLink = S_ISLNK(sx.stx_mode);
  info.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  info.inode = sx.stx_ino;
  return info;
}

// One ring per thread that lists folders; none where the kernel (or a
// sandbox) refuses io_uring.
class StatRing {
 public:
  static constexpr unsigned kDepth = 128;

  StatRing() { ready_ = ::io_uring_queue_init(kDepth, &ring_, 0) == 0; }
  ~StatRing() {
    if (ready_) ::io_uring_queue_exit(&ring_);
  }
  StatRing(const StatRing&) = delete;
  StatRing& operator=(const StatRing&) = delete;

  bool Ready() const { return ready_; }

  // statx of names[first, first + count) below dirfd into out; false when
  // the ring failed (the caller falls back to one call each).
  bool Run(int dirfd, const std::vector<DirEntry>& entries, std::size_t first, std::size_t count,
           std::vector<struct statx>& out, std::vector<int>& results) {
    for (std::size_t i = 0; i < count; ++i) {
      io_uring_sqe* sqe = ::io_uring_get_sqe(&ring_);
      if (sqe == nullptr) return false;
      ::io_uring_prep_statx(sqe, dirfd, entries[first + i].name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                            STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_INO, &out[first + i]);
      ::io_uring_sqe_set_data64(sqe, first + i);
    }
    std::size_t done = 0;
    int submitted = ::io_uring_submit_and_wait(&ring_, static_cast<unsigned>(count));
    if (submitted < 0) {
      ready_ = false;  // broken: never use it again; drain what may come
      return false;
    }
    while (done < count) {
      io_uring_cqe* cqe = nullptr;
      if (::io_uring_wait_cqe(&ring_, &cqe) != 0) {
        ready_ = false;
        return false;
      }
      results[::io_uring_cqe_get_data64(cqe)] = cqe->res;
      ::io_uring_cqe_seen(&ring_, cqe);
      ++done;
    }
    return true;
  }

 private:
  io_uring ring_{};
  bool ready_ = false;
};

}  // namespace

std::vector<Result<FileInfo>> Folder::LstatAll(const std::vector<DirEntry>& entries) const {
  std::vector<Result<FileInfo>> infos;
  infos.reserve(entries.size());
  // A ring pays off from a handful of entries on.
  if (entries.size() >= 8) {
    thread_local StatRing ring;
    if (ring.Ready()) {
      std::vector<struct statx> out(entries.size());
      std::vector<int> results(entries.size(), -ENOSYS);
      bool ok = true;
      for (std::size_t first = 0; ok && first < entries.size(); first += StatRing::kDepth) {
        ok = ring.Run(Fd(fd_), entries, first, std::min<std::size_t>(StatRing::kDepth, entries.size() - first), out,
                      results);
      }
      if (ok) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
          if (results[i] < 0) {
            infos.push_back(Error::FromErrno(-results[i], "lstat", entries[i].name));
          } else {
            infos.push_back(FromStatx(out[i]));
          }
        }
        return infos;
      }
    }
  }
  for (const DirEntry& e : entries) {
    struct stat st{};
    if (::fstatat(Fd(fd_), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      infos.push_back(Error::FromErrno(errno, "lstat", e.name));
    } else {
      infos.push_back(FromStat(st, {}));
    }
  }
  return infos;
}

Result<void> File::Close() {
  if (fd_ == kNoFile) return {};
  int fd = Fd(Release());
  if (::close(fd) != 0 && errno != EINTR) return Error::FromErrno(errno, "close", "");
  return {};
}

Result<FileInfo> File::Info(std::string_view path) const {
  struct stat st{};
  if (::fstat(Fd(fd_), &st) != 0) return Error::FromErrno(errno, "stat", path);
  return FromStat(st, path);
}

Result<std::size_t> File::Read(char* out, std::size_t size, std::string_view path) {
  for (;;) {
    ssize_t got = ::read(Fd(fd_), out, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return Error::FromErrno(errno, "read", path);
  }
}

Result<void> File::WriteAll(std::string_view bytes, std::string_view path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(Fd(fd_), bytes.data(), bytes.size());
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

Result<void> MkdirAll(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::FromErrno(ENOTDIR, "mkdir", path);
  }
  std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (Result<void> result = MkdirAll(path.substr(0, slash)); !result) return result.error();
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    int err = errno;
    // Another request may have made it at the same moment.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Error::FromErrno(err, "mkdir", path);
  }
  return {};
}

Result<void> Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error::FromErrno(errno, "rename " + from, to);
  return {};
}

Result<void> RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Error::FromErrno(errno, "remove", path);
  return {};
}

Result<void> RemoveFolder(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return Error::FromErrno(errno, "remove", path);
  return {};
}

Result<void> Remove(const std::string& path) {
  if (std::remove(path.c_str()) != 0) return Error::FromErrno(errno, "remove", path);
  return {};
}

Result<std::string> RealPath(std::string_view path) {
  // No file name can hold a NUL byte, and the C call would stop reading at it.
  if (path.find('\0') != std::string_view::npos) return Error::FromErrno(ENOENT, "realpath", path);
  std::string text(path);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
  if (!resolved) return Error::FromErrno(errno, "realpath", path);
  return std::string(resolved.get());
}

namespace {

// openat2 below dirfd, refusing to leave it; -errno on failure (-ENOSYS
// where the kernel lacks the call).
int OpenBeneath(int dirfd, const char* rel, int flags) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dirfd, rel, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EINTR && errno != EAGAIN) return -errno;
  }
#else
  (void)dirfd;
  (void)rel;
  (void)flags;
  return -ENOSYS;
#endif
}

}  // namespace

Result<bool> ResolvesInside(std::string_view root, std::string_view path) {
  Result<std::string> realRoot = RealPath(root);
  if (realRoot.has_error()) return realRoot.error();
  Result<std::string> realPath = RealPath(path);
  if (realPath.has_error()) return realPath.error();
  const std::string& r = *realRoot;
  const std::string& p = *realPath;
  if (p == r) return true;
  if (r == "/") return true;
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

Result<Root> Root::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open", path);
  return Root(fd, path);
}

Root::~Root() {
  if (fd_ != kNoFile) ::close(Fd(fd_));
}

std::string Root::PathOf(std::string_view rel) const {
  if (rel.empty() || rel == ".") return path_;
  std::string joined = path_;
  joined += '/';
  joined += rel;
  return joined;
}

Result<NativeFile> Root::OpenBelow(std::string_view rel, Use use, std::string_view op) const {
  const int flags = use == Use::Read ? O_RDONLY | O_NONBLOCK : use == Use::Info ? O_PATH : O_RDONLY | O_DIRECTORY;
  const std::string full = PathOf(rel);
  if (rel.find('\0') != std::string_view::npos) return Error::FromErrno(ENOENT, op, full);
  const std::string name = rel.empty() ? std::string(".") : std::string(rel);
  int fd = OpenBeneath(Fd(fd_), name.c_str(), flags);
  if (fd >= 0) return fd;
  const int err = -fd;
  // EXDEV: the name leads out of the root, or through an absolute link that
  // may well lead back in; ENOSYS, EPERM: no openat2 here. Judge the name by
  // the place it resolves to.
  if (err != EXDEV && err != ENOSYS && err != EPERM) return Error::FromErrno(err, op, full);
  Result<bool> inside = ResolvesInside(path_, full);
  if (inside.has_error()) return inside.error();
  if (!*inside) return Error(full + ": outside the user folder", std::make_error_code(std::errc::no_such_file_or_directory));
  fd = ::open(full.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, op, full);
  return fd;
}

namespace {

// Whether fd is still the file that path names.
bool SameFile(int fd, const std::string& path) {
  struct stat open{}, named{};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

}  // namespace

Result<File> CreateLocked(const std::string& path) {
  // A sweep in another process may take the name between our open and our
  // lock; then the name no longer leads to our file, and we make it anew.
  for (int attempt = 0;; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Error::FromErrno(errno, "open", path);
    File file(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, path)) return file;
    if (attempt == 3) return Error::FromErrno(EBUSY, "lock", path);
  }
}

Result<bool> RemoveIfUnlocked(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return false;  // gone, or a link: not an upload
    return Error::FromErrno(errno, "open", path);
  }
  File file(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;  // being written
    return Error::FromErrno(errno, "lock", path);
  }
  // Renamed to its stored name, or removed, while we waited: not ours to take.
  if (!SameFile(fd, path)) return false;
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return false;
    return Error::FromErrno(errno, "remove", path);
  }
  return true;
}

Result<FileLock> FileLock::Acquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Error::FromErrno(errno, "open", path);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    return Error::FromErrno(err, "lock", path);
  }
  return FileLock(fd);
}

FileLock::~FileLock() {
  if (fd_ != kNoFile) ::close(Fd(fd_));
}

}  // namespace sendarbor::platform
