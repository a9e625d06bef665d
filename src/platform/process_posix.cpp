#include "platform/process.hpp"

#include <csignal>
#include <malloc.h>
#include <sys/resource.h>

namespace sendarbor::platform {

void RaiseOpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void KeepRunningOnWriteFailures() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void ReleaseFreeMemory() { ::malloc_trim(0); }

void KeepLargeBlocksApart() {
  // glibc starts at 128 KiB but raises the bound to the size of every mapped
  // block freed, up to 32 MiB: after one large block, the next ones of that
  // size come from the pools and stay with the process once freed. A fixed
  // bound stops that; 512 KiB keeps the per-connection read buffers and the
  // copy blocks (256 KiB) in the pools, where reusing them costs no mapping.
  ::mallopt(M_MMAP_THRESHOLD, 512 * 1024);
}

}  // namespace sendarbor::platform
