#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace sendarbor::platform {

void WriteStdout(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard output closed or full: the record is lost
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void WriteStderr(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

}  // namespace sendarbor::platform
