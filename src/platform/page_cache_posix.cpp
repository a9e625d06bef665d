#include "platform/page_cache.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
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

int OpenCached(int dirfd, const char* path, std::uint64_t flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = resolve | RESOLVE_CACHED;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

}  // namespace

CachedFile::~CachedFile() {
  if (fd_ != kNoFile) ::close(static_cast<int>(fd_));
}

std::optional<CachedFile> OpenCachedBeneath(const std::string& root, std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  int rootFd = OpenCached(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY, 0);
  if (rootFd < 0) return std::nullopt;
  CachedFile folder(rootFd);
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
  const std::uint64_t pages = (offset + length + page - 1) / page - offset / page;
  return stat.cache >= pages;
}

}  // namespace sendarbor::platform
