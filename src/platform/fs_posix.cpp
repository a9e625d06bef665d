// The file-system calls on Linux: every entry of a folder is reached through
// the folder's descriptor (openat, mkdirat, renameat, unlinkat, fstatat with
// O_NOFOLLOW or AT_SYMLINK_NOFOLLOW), and a link is followed only by openat2
// with RESOLVE_BENEATH, or, where the kernel refuses that, by a descriptor
// whose place is judged before it is used.
#include "platform/fs.hpp"

#include "platform/step_hook.hpp"
#include "platform/thread_rule.hpp"
#include "text/lexical_path.hpp"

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
#include <span>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sendarbor::platform {
namespace {

int Fd(NativeFile handle) { return static_cast<int>(handle); }

FileInfo FromStat(const struct stat& st, std::string_view path) {
  FileInfo info;
  info.name = std::string(text::BaseName(path));
  info.size = static_cast<std::int64_t>(st.st_size);
  info.modified = {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  info.isLink = S_ISLNK(st.st_mode);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

// name as the C calls take it, when it is one element of a path: never
// empty, ".", "..", and without "/" or NUL (which the C calls would read as
// a path or an end).
Result<std::string> OneElement(std::string_view name, std::string_view op, const std::string& folder) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return Error::FromErrno(EINVAL, op, JoinName(folder, name));
  }
  return std::string(name);
}

// Whether the entry name of the folder dirfd is still the file fd.
bool StillNamed(int fd, int dirfd, const char* name) {
  struct stat open{}, named{};
  return ::fstat(fd, &open) == 0 && ::fstatat(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Where the open descriptor fd lies now, read from the kernel's own record
// (/proc/self/fd), so that what is judged is what was opened.
Result<std::string> PlaceOf(int fd, std::string_view path) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string place(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), place.data(), place.size());
    if (n < 0) return Error::FromErrno(errno, "realpath", path);
    if (static_cast<std::size_t>(n) < place.size()) {
      place.resize(static_cast<std::size_t>(n));
      return place;
    }
    place.resize(place.size() * 2);
  }
}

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

// The size of the buffer a folder is read into when nothing says more.
constexpr std::size_t kEntriesBuffer = 32 * 1024;

// Reads the next entries of an open folder with one getdents64 call into
// buffer, calling visit for each; false at the end of the folder.
Result<bool> ReadSomeEntriesOf(int fd, const std::string& path, std::span<char> buffer,
                               const std::function<void(std::string_view, bool)>& visit) {
  long n = 0;
  do {
    n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Error::FromErrno(errno, "readdirent", path);
  if (n == 0) return false;
  for (long at = 0; at < n;) {
    const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + at);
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
  return true;
}

// Reads the entries of an open folder with getdents64, calling visit for each.
// The buffer takes the folder's preferred block size when that is larger
// (up to 1 MiB), as the C library's readdir does: on a network file system
// each call is a round trip, and a 128 KiB block read 32 KiB at a time
// costs four.
Result<void> ReadEntriesOf(int fd, const std::string& path, const std::function<void(std::string_view, bool)>& visit) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return Error::FromErrno(errno, "readdirent", path);
  struct stat st{};
  std::size_t preferred = ::fstat(fd, &st) == 0 && st.st_blksize > 0 ? static_cast<std::size_t>(st.st_blksize) : 0;
  preferred = std::min<std::size_t>(preferred, 1024 * 1024);
  alignas(8) char small[kEntriesBuffer];
  std::unique_ptr<char[]> large;
  std::span<char> buffer(small, sizeof small);
  if (preferred > sizeof small) {
    large = std::make_unique_for_overwrite<char[]>(preferred);
    buffer = std::span<char>(large.get(), preferred);
  }
  for (;;) {
    Result<bool> more = ReadSomeEntriesOf(fd, path, buffer, visit);
    if (!more) return more.error();
    if (!*more) return {};
  }
}

}  // namespace

Result<void> CloseNative(NativeFile handle) {
  if (::close(Fd(handle)) != 0 && errno != EINTR) return Error::FromErrno(errno, "close", "");
  return {};
}

Result<FileInfo> Stat(const std::string& path) {
  AssertMayBlock("Stat");
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Error::FromErrno(errno, "stat", path);
  return FromStat(st, path);
}

// ---- Folder -----------------------------------------------------------------

Result<Folder> Folder::Open(const std::string& path) {
  AssertMayBlock("Folder::Open");
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open", path);
  return Folder(fd, path);
}

Result<FileInfo> Folder::Info() const {
  AssertMayBlock("Folder::Info");
  struct stat st{};
  if (::fstat(Fd(Native()), &st) != 0) return Error::FromErrno(errno, "stat", path_);
  return FromStat(st, path_);
}

Result<std::string> Folder::RealPath() const {
  AssertMayBlock("Folder::RealPath");
  return PlaceOf(Fd(Native()), path_);
}

Result<std::vector<DirEntry>> Folder::Entries() const {
  AssertMayBlock("Folder::Entries");
  // The kernel's own record of entries, read straight from this descriptor:
  // no stream, no second descriptor.
  std::vector<DirEntry> entries;
  Result<void> read = ReadEntriesOf(Fd(Native()), path_, [&entries](std::string_view name, bool isDir) {
    entries.push_back(DirEntry{std::string(name), isDir});
  });
  if (!read) return read.error();
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<void> Folder::ForEachEntry(const std::function<void(std::string_view, bool)>& visit) const {
  AssertMayBlock("Folder::ForEachEntry");
  return ReadEntriesOf(Fd(Native()), path_, visit);
}

Result<std::vector<Folder::Described>> Folder::ReadBatch(bool fromStart) const {
  AssertMayBlock("Folder::ReadBatch");
  if (fromStart && ::lseek(Fd(Native()), 0, SEEK_SET) < 0) return Error::FromErrno(errno, "readdirent", path_);
  std::vector<DirEntry> entries;
  // A read may bring only "." and "..": read on until it brings an entry or
  // the folder ends.
  while (entries.empty()) {
    alignas(8) char buffer[kEntriesBuffer];
    Result<bool> more = ReadSomeEntriesOf(Fd(Native()), path_, buffer, [&entries](std::string_view name, bool isDir) {
      entries.push_back(DirEntry{std::string(name), isDir});
    });
    if (!more) return more.error();
    if (!*more) break;
  }
  std::vector<Result<FileInfo>> infos = LstatAll(entries);
  std::vector<Described> batch;
  batch.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    batch.push_back(Described{std::move(entries[i].name), std::move(infos[i])});
  }
  return batch;
}

Result<FileInfo> Folder::Lstat(std::string_view name) const {
  AssertMayBlock("Folder::Lstat");
  auto n = OneElement(name, "lstat", path_);
  if (!n) return n.error();
  AtStep(kStepStat, path_, name);
  struct stat st{};
  if (::fstatat(Fd(Native()), n->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Error::FromErrno(errno, "lstat", PathOf(name));
  }
  return FromStat(st, name);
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
  AssertMayBlock("Folder::LstatAll");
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
        ok = ring.Run(Fd(Native()), entries, first, std::min<std::size_t>(StatRing::kDepth, entries.size() - first),
                      out, results);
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
    if (::fstatat(Fd(Native()), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      infos.push_back(Error::FromErrno(errno, "lstat", e.name));
    } else {
      infos.push_back(FromStat(st, {}));
    }
  }
  return infos;
}

Result<void> Folder::ForEachInfo(const std::function<void(std::string_view, Result<FileInfo>&)>& visit) const {
  AssertMayBlock("Folder::ForEachInfo");
  // Two rings' worth of statx calls: few system calls, little memory.
  constexpr std::size_t kBatch = 256;
  std::vector<DirEntry> batch;
  auto describe = [&] {
    std::vector<Result<FileInfo>> infos = LstatAll(batch);
    for (std::size_t i = 0; i < batch.size(); ++i) visit(batch[i].name, infos[i]);
    batch.clear();
  };
  Result<void> read = ReadEntriesOf(Fd(Native()), path_, [&](std::string_view name, bool isDir) {
    batch.push_back(DirEntry{std::string(name), isDir});
    if (batch.size() == kBatch) describe();
  });
  if (!read) return read.error();
  describe();
  return {};
}

Result<Folder> Folder::OpenFolder(std::string_view name) const {
  AssertMayBlock("Folder::OpenFolder");
  auto n = OneElement(name, "open", path_);
  if (!n) return n.error();
  AtStep(kStepOpen, path_, name);
  int fd = ::openat(Fd(Native()), n->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open", PathOf(name));
  return Folder(fd, PathOf(name));
}

Result<File> Folder::OpenFile(std::string_view name) const {
  AssertMayBlock("Folder::OpenFile");
  auto n = OneElement(name, "open", path_);
  if (!n) return n.error();
  AtStep(kStepOpen, path_, name);
  int fd = ::openat(Fd(Native()), n->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open", PathOf(name));
  return File(fd);
}

Result<Folder> Folder::MakeFolder(std::string_view name) const {
  AssertMayBlock("Folder::MakeFolder");
  auto n = OneElement(name, "mkdir", path_);
  if (!n) return n.error();
  AtStep(kStepMake, path_, name);
  if (::mkdirat(Fd(Native()), n->c_str(), 0777) != 0) return Error::FromErrno(errno, "mkdir", PathOf(name));
  return OpenFolder(name);
}

Result<File> Folder::CreateLocked(std::string_view name) const {
  AssertMayBlock("Folder::CreateLocked");
  auto n = OneElement(name, "open", path_);
  if (!n) return n.error();
  // A sweep in another process may take the name between our open and our
  // lock; then the name no longer leads to our file, and we make it anew.
  for (int attempt = 0;; ++attempt) {
    AtStep(kStepCreate, path_, name);
    int fd = ::openat(Fd(Native()), n->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return Error::FromErrno(errno, "open", PathOf(name));
    File file(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, Fd(Native()), n->c_str())) return file;
    if (attempt == 3) return Error::FromErrno(EBUSY, "lock", PathOf(name));
  }
}

Result<File> Folder::OpenLocked(std::string_view name, bool create) const {
  AssertMayBlock("Folder::OpenLocked");
  auto n = OneElement(name, "open", path_);
  if (!n) return n.error();
  AtStep(create ? kStepCreate : kStepOpen, path_, name);
  int fd = ::openat(Fd(Native()), n->c_str(), O_RDWR | (create ? O_CREAT : 0) | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Error::FromErrno(errno, "open", PathOf(name));
  File file(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Error::FromErrno(errno, "lock", PathOf(name));
  // Removed (or replaced) between our open and our lock: what we hold is no
  // longer the file of that name.
  if (!StillNamed(fd, Fd(Native()), n->c_str())) return Error::FromErrno(ENOENT, "open", PathOf(name));
  return file;
}

Result<void> Folder::Rename(std::string_view from, std::string_view to) const {
  AssertMayBlock("Folder::Rename");
  return RenameInto(from, *this, to);
}

Result<void> Folder::RenameInto(std::string_view from, const Folder& target, std::string_view to) const {
  AssertMayBlock("Folder::RenameInto");
  auto f = OneElement(from, "rename", path_);
  if (!f) return f.error();
  auto t = OneElement(to, "rename", target.path_);
  if (!t) return t.error();
  AtStep(kStepRename, path_, from);
  if (::renameat(Fd(Native()), f->c_str(), Fd(target.Native()), t->c_str()) != 0) {
    return Error::FromErrno(errno, "rename " + PathOf(from), target.PathOf(to));
  }
  return {};
}

Result<void> Folder::Sync() const {
  AssertMayBlock("Folder::Sync");
  AtStep(kStepSync, path_, "");
  if (int fault = FaultAt(kStepSync, path_, "")) return Error::FromErrno(fault, "sync", path_);
#ifndef SENDARBOR_NO_SYNC
  if (::fsync(Fd(Native())) != 0) return Error::FromErrno(errno, "sync", path_);
#endif
  return {};
}

Result<void> Folder::RemoveFile(std::string_view name) const {
  AssertMayBlock("Folder::RemoveFile");
  auto n = OneElement(name, "remove", path_);
  if (!n) return n.error();
  AtStep(kStepRemove, path_, name);
  if (::unlinkat(Fd(Native()), n->c_str(), 0) != 0) return Error::FromErrno(errno, "remove", PathOf(name));
  return {};
}

Result<void> Folder::RemoveFolder(std::string_view name) const {
  AssertMayBlock("Folder::RemoveFolder");
  auto n = OneElement(name, "remove", path_);
  if (!n) return n.error();
  AtStep(kStepRemove, path_, name);
  if (::unlinkat(Fd(Native()), n->c_str(), AT_REMOVEDIR) != 0) return Error::FromErrno(errno, "remove", PathOf(name));
  return {};
}

Result<bool> Folder::RemoveIfUnlocked(std::string_view name) const {
  AssertMayBlock("Folder::RemoveIfUnlocked");
  auto n = OneElement(name, "open", path_);
  if (!n) return n.error();
  AtStep(kStepRemove, path_, name);
  int fd = ::openat(Fd(Native()), n->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return false;  // gone, or a link: not an upload
    return Error::FromErrno(errno, "open", PathOf(name));
  }
  File file(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;  // being written
    return Error::FromErrno(errno, "lock", PathOf(name));
  }
  // Renamed to its stored name, or removed, while we waited: not ours to take.
  if (!StillNamed(fd, Fd(Native()), n->c_str())) return false;
  if (::unlinkat(Fd(Native()), n->c_str(), 0) != 0) {
    if (errno == ENOENT) return false;
    return Error::FromErrno(errno, "remove", PathOf(name));
  }
  return true;
}

Result<FileLock> Folder::Lock(std::string_view name) const {
  AssertMayBlock("Folder::Lock");
  auto n = OneElement(name, "open", path_);
  if (!n) return n.error();
  AtStep(kStepOpen, path_, name);
  int fd = ::openat(Fd(Native()), n->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Error::FromErrno(errno, "open", PathOf(name));
  FileLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Error::FromErrno(errno, "lock", PathOf(name));
  return lock;
}

// ---- File -------------------------------------------------------------------

Result<void> File::SyncData(std::string_view path) const {
  AssertMayBlock("File::SyncData");
  AtStep(kStepSync, "", path);
  if (int fault = FaultAt(kStepSync, "", path)) return Error::FromErrno(fault, "sync", path);
#ifndef SENDARBOR_NO_SYNC
  for (;;) {
    if (::fdatasync(Fd(Native())) == 0) break;
    if (errno != EINTR) return Error::FromErrno(errno, "sync", path);
  }
#endif
  return {};
}

void File::StartWriteback(std::uint64_t offset, std::uint64_t length) {
  AssertMayBlock("File::StartWriteback");
#ifndef SENDARBOR_NO_SYNC
  ::sync_file_range(Fd(Native()), static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

Result<void> File::CutTo(std::uint64_t size, std::string_view path) {
  AssertMayBlock("File::CutTo");
  if (::ftruncate(Fd(Native()), static_cast<off_t>(size)) != 0) return Error::FromErrno(errno, "truncate", path);
  if (::lseek(Fd(Native()), static_cast<off_t>(size), SEEK_SET) < 0) return Error::FromErrno(errno, "seek", path);
  return {};
}

Result<FileInfo> File::Info(std::string_view path) const {
  AssertMayBlock("File::Info");
  struct stat st{};
  if (::fstat(Fd(Native()), &st) != 0) return Error::FromErrno(errno, "stat", path);
  return FromStat(st, path);
}

Result<std::size_t> File::Read(char* out, std::size_t size, std::string_view path) {
  AssertMayBlock("File::Read");
  for (;;) {
    ssize_t got = ::read(Fd(Native()), out, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return Error::FromErrno(errno, "read", path);
  }
}

Result<void> File::WriteAll(std::string_view bytes, std::string_view path) {
  AssertMayBlock("File::WriteAll");
  while (!bytes.empty()) {
    ssize_t n = ::write(Fd(Native()), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// ---- Root -------------------------------------------------------------------

Result<Root> Root::Open(const std::string& path) {
  AssertMayBlock("Root::Open");
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open", path);
  return Root(fd, path);
}

Result<std::string> Root::RealPath() const {
  AssertMayBlock("Root::RealPath");
  return PlaceOf(Fd(Native()), path_);
}

Result<NativeFile> Root::OpenBelow(const Folder* from, std::string_view rel, Use use, std::string_view op) const {
  AssertMayBlock("Root::OpenBelow");
  const int flags = use == Use::Read ? O_RDONLY | O_NONBLOCK : use == Use::Info ? O_PATH : O_RDONLY | O_DIRECTORY;
  const std::string& base = from != nullptr ? from->Path() : path_;
  const int dirfd = Fd(from != nullptr ? from->Native() : Native());
  const std::string full = JoinName(base, rel);
  if (rel.find('\0') != std::string_view::npos) return Error::FromErrno(ENOENT, op, full);
  const std::string name = rel.empty() ? std::string(".") : std::string(rel);
  AtStep(kStepOpen, base, rel);
  int fd = OpenBeneath(dirfd, name.c_str(), flags);
  if (fd >= 0) return fd;
  const int err = -fd;
  // EXDEV: the name leads out of the folder, or through an absolute link
  // that may well lead back in (or, from a folder below the root, to
  // another place inside it); ENOSYS, EPERM: no openat2 here. Open what the
  // name leads to as a bare descriptor, judge where that descriptor lies,
  // and use that same descriptor: the name is never looked up again.
  if (err != EXDEV && err != ENOSYS && err != EPERM) return Error::FromErrno(err, op, full);
  int placeFd = ::openat(dirfd, name.c_str(), O_PATH | O_CLOEXEC | (use == Use::Folder ? O_DIRECTORY : 0));
  if (placeFd < 0) return Error::FromErrno(errno, op, full);
  File place(placeFd);
  Result<std::string> where = PlaceOf(placeFd, full);
  if (!where) return where.error();
  Result<std::string> rootPlace = RealPath();
  if (!rootPlace) return rootPlace.error();
  if (!LiesBelow(*where, *rootPlace)) {
    return Error(full + ": outside the user folder", std::make_error_code(std::errc::no_such_file_or_directory));
  }
  AtStep(kStepReopen, base, rel);
  if (use == Use::Info) return place.Release();
  // The kernel's link to the open descriptor opens that very file again,
  // now for reading.
  const std::string self = "/proc/self/fd/" + std::to_string(placeFd);
  fd = ::open(self.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, op, full);
  return fd;
}

// ---- Paths the configuration names ------------------------------------------

Result<void> MkdirAll(const std::string& path) {
  AssertMayBlock("MkdirAll");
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

}  // namespace sendarbor::platform
