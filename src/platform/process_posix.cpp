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

}  // namespace sendarbor::platform
