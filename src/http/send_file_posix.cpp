/*
 * Linux implementations of the send_file calls on a non-blocking socket: send with MSG_NOSIGNAL,
 * so a closed peer gives EPIPE instead of a signal; sendfile with a pread-and-send fallback;
 * pread; poll; and the SIOCOUTQ queue size. Failures come back as negative errno values.
 */
#include "http/send_file.hpp"

#include <cerrno>
#include <sys/sendfile.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

namespace sendarbor::http {

namespace {

// Read and send through a fixed buffer where sendfile cannot be used.
long long SendBuffered(int socket, int fd, std::uint64_t* offset, std::size_t count) {
  // A 64 KiB buffer on the worker's stack bounds each fallback call.
  char buf[65536];
  std::size_t want = count < sizeof(buf) ? count : sizeof(buf);
  ssize_t got = ::pread(fd, buf, want, static_cast<off_t>(*offset));
  if (got < 0) return -errno;
  if (got == 0) return 0;
  // Only the bytes the socket took advance *offset, so the rest is read again on the next call.
  ssize_t sent = ::send(socket, buf, static_cast<std::size_t>(got), MSG_NOSIGNAL);
  if (sent < 0) return -errno;
  *offset += static_cast<std::uint64_t>(sent);
  return sent;
}

}  // namespace

long long SendSome(SocketHandle socket, std::string_view bytes, bool more) {
  for (;;) {
    // MSG_MORE holds a partial frame back so the head leaves with the first file bytes; an
    // interrupted call is retried.
    ssize_t sent = ::send(static_cast<int>(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (sent >= 0) return sent;
    if (errno != EINTR) return -errno;
  }
}

long long SendFileSome(SocketHandle socketHandle, platform::NativeFile file, std::uint64_t* offset, std::size_t count) {
  const int socket = static_cast<int>(socketHandle);
  const int fd = static_cast<int>(file);
  off_t off = static_cast<off_t>(*offset);
  // sendfile advances off by the bytes sent, which is then copied back to *offset.
  ssize_t n = ::sendfile(socket, fd, &off, count);
  if (n >= 0) {
    *offset = static_cast<std::uint64_t>(off);
    return n;
  }
  int err = errno;
  // EINVAL or ENOSYS mean sendfile cannot serve this file and socket, so the buffered copy is
  // used.
  if (err == EINVAL || err == ENOSYS) return SendBuffered(socket, fd, offset, count);
  return -err;
}

long long ReadFileAt(platform::NativeFile file, std::uint64_t offset, char* out, std::size_t count) {
  for (;;) {
    ssize_t got = ::pread(static_cast<int>(file), out, count, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -errno;
  }
}

bool WaitWritable(SocketHandle socket, int milliseconds) {
  pollfd fd{static_cast<int>(socket), POLLOUT, 0};
  int n = 0;
  do {
    n = ::poll(&fd, 1, milliseconds);
  } while (n < 0 && errno == EINTR);
  // The socket counts as writable only when POLLOUT is set with no error or hang-up; a time-out
  // returns false.
  return n == 1 && (fd.revents & POLLOUT) != 0 && (fd.revents & (POLLERR | POLLHUP)) == 0;
}

long long UnsentBytes(SocketHandle socket) {
  int queued = 0;
  // SIOCOUTQ gives the bytes still queued in the socket's send buffer.
  if (::ioctl(static_cast<int>(socket), SIOCOUTQ, &queued) != 0) return -1;
  return queued;
}

}  // namespace sendarbor::http
