#pragma once
// The free space of a file system, as an unprivileged process may use it.
#include "common/error.hpp"

#include <cstdint>
#include <string_view>

namespace sendarbor::platform {

// Bytes still free for this process on the file system holding path (a
// folder of the server's own, never a name a client sent). A blocking call.
Result<std::uint64_t> FreeBytes(std::string_view path);

}  // namespace sendarbor::platform
