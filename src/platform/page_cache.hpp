#pragma once
// The calls of the hot path, which serves a file without leaving the network
// thread when the kernel can answer from memory: each asks the kernel to use
// only its caches (the dentry cache for the look-ups, the page cache for the
// bytes) and to refuse rather than wait on the disk. They are the only
// file-system calls allowed on a network thread; a refusal sends the request
// to the blocking workers as usual. Where the system has no such calls
// (Windows, older kernels) they always refuse.
#include "platform/fs.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sendarbor::platform {

// A file opened for reading from cached look-ups alone. Closing a read-only
// descriptor writes nothing back, so one that turns out unusable before any
// reply closes on a network thread; handed over to a File, it follows the
// File's rules (see ClosesAtOnce).
class CachedFile {
 public:
  explicit CachedFile(NativeFile handle) : fd_(handle) {}
  CachedFile(CachedFile&& o) noexcept : fd_(o.fd_) { o.fd_ = kNoFile; }
  CachedFile(const CachedFile&) = delete;
  CachedFile& operator=(const CachedFile&) = delete;
  CachedFile& operator=(CachedFile&&) = delete;
  ~CachedFile();

  NativeFile Native() const { return fd_; }
  // The descriptor as a File (which the caller closes where it may wait).
  File IntoFile() {
    File file(fd_);
    fd_ = kNoFile;
    return file;
  }

 private:
  NativeFile fd_ = kNoFile;
};

// Opens rel (cleaned, relative) beneath the folder root (a path relative to
// the working folder) for reading, when every step of both look-ups is in
// the dentry cache; a link leading outside fails as it does for Root. Any
// failure, a look-up that would touch the disk included, gives nullopt: the
// blocking path then does the work and reports what is wrong.
std::optional<CachedFile> OpenCachedBeneath(const std::string& root, std::string_view rel);

// The open file's information (fstat: an open file's inode is in memory);
// its name is left empty.
std::optional<FileInfo> CachedInfo(const CachedFile& file);

// Whether every page of length bytes from offset of the file is in the page
// cache (cachestat), so that sending them waits on no disk; false when some
// are not or the kernel cannot tell.
bool PagesCached(NativeFile file, std::uint64_t offset, std::uint64_t length);

// Whether closing a file opened for reading on device (the file's st_dev)
// returns at once: true on local disk and memory file systems (ext4, XFS,
// Btrfs, tmpfs and the like), which release a read-only file without any
// I/O; false on network and FUSE file systems, whose close may wait for
// their server (a FUSE flush), and wherever the system cannot tell. The
// answer per device is asked of the kernel once (fstatfs on file).
bool ClosesAtOnce(NativeFile file, std::uint64_t device);

}  // namespace sendarbor::platform
