#pragma once
// A socket as the system knows it: a descriptor on POSIX systems, a SOCKET
// on Windows.
#include <cstdint>

namespace sendarbor::http {

using SocketHandle = std::intptr_t;

}  // namespace sendarbor::http
