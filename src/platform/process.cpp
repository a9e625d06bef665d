/*
 * Raises the soft open-files limit to the hard limit, and hands memory free in the allocator's
 * pools back to the system.
 */
#include "platform/process.hpp"

#include <malloc.h>
#include <sys/resource.h>

namespace sendarbor::platform {

void RaiseOpenFilesLimit() {
  rlimit limit{};
  // A soft limit already at the hard one needs no change.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void ReleaseFreeMemory() { ::malloc_trim(0); }

}  // namespace sendarbor::platform
