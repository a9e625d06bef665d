/*
 * Implements the hot-path calls on Linux with openat2 and RESOLVE_CACHED for look-ups, fstat for
 * information, the cachestat system call for page residency, and fstatfs for the close rule.
 * OpenCachedBeneath opens the root as an O_PATH handle, closed on return, and resolves rel beneath
 * it. ClosesAtOnce keeps a small per-device table under a mutex shared by all threads.
 */
#include "platform/page_cache.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <mutex>
#include <sys/vfs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sendarbor::platform {
namespace {

// cachestat(2) arrived with Linux 6.5, after this system's headers.
constexpr long kSysCachestat = 451;
struct CachestatRange {
  std::uint64_t offset;
  std::uint64_t length;
};
struct Cachestat {
  std::uint64_t cache;
  std::uint64_t dirty;
  std::uint64_t writeback;
  std::uint64_t evicted;
  std::uint64_t recentlyEvicted;
};

// Every open gets O_CLOEXEC and RESOLVE_CACHED, so the kernel fails the call instead of reading
// the disk. Only EINTR is retried; any other failure goes back as a negative result.
int OpenCached(int dirfd, const char* path, std::uint64_t flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = resolve | RESOLVE_CACHED;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// The file systems whose close of a read-only file does no I/O.
bool LocalFileSystem(long type) {
  // The f_type from fstatfs is compared as unsigned, the type of the magic constants.
  switch (static_cast<unsigned long>(type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ClosesAtOnce(NativeFile file, std::uint64_t device) {
  // The devices seen so far and their answers; a server uses few.
  struct Known {
    std::uint64_t device = 0;
    bool atOnce = false;
  };
  static std::mutex mutex;
  static std::array<Known, 8> known{};
  static std::size_t count = 0;
  {
    // Only the first count entries are filled, so unused slots with device 0 are never matched.
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < count; ++i) {
      if (known[i].device == device) return known[i].atOnce;
    }
  }
  struct statfs fs{};
  // A failed fstatfs is not recorded, so the same device is asked again on the next call.
  if (::fstatfs(static_cast<int>(file), &fs) != 0) return false;
  const bool atOnce = LocalFileSystem(fs.f_type);
  std::lock_guard lock(mutex);
  // Once eight devices are known, any further device is asked of the kernel on every call.
  if (count < known.size()) known[count++] = Known{device, atOnce};
  return atOnce;
}

CachedFile::~CachedFile() {
  if (fd_ != kNoFile) ::close(static_cast<int>(fd_));
}

std::optional<CachedFile> OpenCachedBeneath(const std::string& root, std::string_view rel) {
  // A NUL inside rel would silently cut the path passed through c_str, so such a name is refused.
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  int rootFd = OpenCached(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY, 0);
  if (rootFd < 0) return std::nullopt;
  CachedFile folder(rootFd);
  // An empty rel becomes ".", which opens the root folder itself.
  const std::string name = rel.empty() ? std::string(".") : std::string(rel);
  // No following of absolute links here: the blocking path judges those.
  int fd = OpenCached(rootFd, name.c_str(), O_RDONLY | O_NONBLOCK, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  if (fd < 0) return std::nullopt;
  return CachedFile(fd);
}

std::optional<FileInfo> CachedInfo(const CachedFile& file) {
  struct stat st{};
  if (::fstat(static_cast<int>(file.Native()), &st) != 0) return std::nullopt;
  FileInfo info;
  info.size = static_cast<std::int64_t>(st.st_size);
  info.modified = {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

bool PagesCached(NativeFile file, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return true;
  static const long kPage = ::sysconf(_SC_PAGESIZE);
  CachestatRange range{offset, length};
  Cachestat stat{};
  if (::syscall(kSysCachestat, static_cast<int>(file), &range, &stat, 0) != 0) return false;
  const auto page = static_cast<std::uint64_t>(kPage);
  // The count covers every page the byte range touches. For example, with offset 5000, length
  // 10000 and 4096-byte pages: (15000 + 4095) / 4096 = 4, minus 5000 / 4096 = 1, gives 3 pages.
  const std::uint64_t pages = (offset + length + page - 1) / page - offset / page;
  // stat.cache counts the pages of the range found in memory, so the answer is true only when that
  // reaches the number of pages touched.
  return stat.cache >= pages;
}

}  // namespace sendarbor::platform
