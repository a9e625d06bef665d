// Windows offers no look-up that refuses to wait on the disk: the hot path
// always steps aside, and every file is served by the blocking workers.
#include "platform/page_cache.hpp"

#include <windows.h>

namespace sendarbor::platform {

CachedFile::~CachedFile() {
  if (fd_ != kNoFile) ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

std::optional<CachedFile> OpenCachedBeneath(const std::string&, std::string_view) { return std::nullopt; }

std::optional<FileInfo> CachedInfo(const CachedFile&) { return std::nullopt; }

bool PagesCached(NativeFile, std::uint64_t, std::uint64_t) { return false; }

bool ClosesAtOnce(NativeFile, std::uint64_t) { return false; }

}  // namespace sendarbor::platform
