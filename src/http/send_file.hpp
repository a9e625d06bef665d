#pragma once
// The platform calls that send reply bytes from a blocking worker straight
// to a non-blocking socket: text held back briefly so that it leaves with
// the bytes that follow, and file bytes without copying them through user
// space (with a buffered fallback).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sendarbor::http {

// Sends what the socket takes of bytes without waiting. more: further bytes
// follow at once, so a partial frame waits for them (the reply head goes
// out together with the first file bytes). Returns the bytes sent, or -errno
// (-EAGAIN when the socket is full).
long long SendSome(int socket, std::string_view bytes, bool more);

// Sends up to count bytes of fd from *offset to the socket, advancing
// *offset. Returns the bytes sent, or -errno (-EAGAIN when the socket is full).
long long SendFileSome(int socket, int fd, std::uint64_t* offset, std::size_t count);

// Bytes written to the socket that the peer has not yet taken (its send
// queue), or -1 where the system does not tell.
long long UnsentBytes(int socket);

}  // namespace sendarbor::http
