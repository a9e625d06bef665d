#pragma once
// The platform call that sends file bytes to a socket without copying them
// through user space, with a buffered fallback.
#include <cstddef>
#include <cstdint>

namespace sendarbor::http {

// Sends up to count bytes of fd from *offset to the socket, advancing
// *offset. Returns the bytes sent, or -errno (-EAGAIN when the socket is full).
long long SendFileSome(int socket, int fd, std::uint64_t* offset, std::size_t count);

}  // namespace sendarbor::http
