#include "platform/thread_rule.hpp"

#include <cstdio>
#include <cstdlib>

namespace sendarbor::platform {
namespace {

thread_local bool networkThread = false;

}  // namespace

void MarkNetworkThread() { networkThread = true; }

bool OnNetworkThread() { return networkThread; }

#ifndef NDEBUG
void AssertMayBlock(const char* call) {
  if (!networkThread) return;
  // Straight to standard error: the log itself must not be used from here.
  std::fprintf(stderr, "thread rule broken: %s called on a network thread\n", call);
  std::fflush(stderr);
  std::abort();
}
#endif

}  // namespace sendarbor::platform
