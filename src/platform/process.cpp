#include "platform/process.hpp"

#include <malloc.h>
#include <sys/resource.h>

namespace sendarbor::platform {

void RaiseOpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void ReturnLargeBlocks() {
  // A fixed threshold: blocks of this size and more are mapped on their own
  // and unmapped when freed (the default threshold creeps up after frees).
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 256 * 1024);
}

void ReleaseFreeMemory() { ::malloc_trim(0); }

}  // namespace sendarbor::platform
