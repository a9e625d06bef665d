#pragma once
// The platform calls that send reply bytes from a blocking worker straight
// to a non-blocking socket: text held back briefly so that it leaves with
// the bytes that follow, and file bytes without copying them through user
// space where the system can (sendfile on Linux), else through a buffer.
// One implementation per system (send_file_posix.cpp, send_file_windows.cpp).
#include "http/socket_handle.hpp"
#include "platform/fs.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sendarbor::http {

// Sends what the socket takes of bytes without waiting. more: further bytes
// follow at once, so a partial frame waits for them (the reply head goes
// out together with the first file bytes) where the system allows it.
// Returns the bytes sent, or -errno (-EAGAIN when the socket is full).
long long SendSome(SocketHandle socket, std::string_view bytes, bool more);

// Sends up to count bytes of file from *offset to the socket, advancing
// *offset. Returns the bytes sent, or -errno (-EAGAIN when the socket is full).
long long SendFileSome(SocketHandle socket, platform::NativeFile file, std::uint64_t* offset, std::size_t count);

// Reads up to count bytes of file at offset into out, for bodies that pass
// through user space (TLS). Returns the bytes read (0 at the end), or -errno.
long long ReadFileAt(platform::NativeFile file, std::uint64_t offset, char* out, std::size_t count);

// Waits at most milliseconds until the socket takes more bytes; whether it
// does. For a worker that keeps a fast client's transfer to itself briefly.
bool WaitWritable(SocketHandle socket, int milliseconds);

// Bytes written to the socket that the peer has not yet taken (its send
// queue), or -1 where the system does not tell (Windows).
long long UnsentBytes(SocketHandle socket);

}  // namespace sendarbor::http
