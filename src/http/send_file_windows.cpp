#include "http/send_file.hpp"

#include "platform/win32.hpp"

#include <winsock2.h>
#include <windows.h>

#include <climits>

namespace sendarbor::http {
namespace {

SOCKET S(SocketHandle socket) { return static_cast<SOCKET>(socket); }

long long SocketFailure() { return -platform::win32::ErrnoOf(static_cast<unsigned long>(::WSAGetLastError())); }

}  // namespace

long long SendSome(SocketHandle socket, std::string_view bytes, bool /*more*/) {
  // Windows cannot hold a partial frame back for the bytes that follow (no
  // MSG_MORE); the head goes out on its own.
  int want = bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(bytes.size());
  int sent = ::send(S(socket), bytes.data(), want, 0);
  if (sent == SOCKET_ERROR) return SocketFailure();
  return sent;
}

long long SendFileSome(SocketHandle socket, platform::NativeFile file, std::uint64_t* offset, std::size_t count) {
  // A buffered copy: TransmitFile would complete on the socket's completion
  // port behind the network side's back, and could not be bounded by the
  // connection's idle time-out, so the bytes go through user space. What the
  // socket does not take is read again on the next call.
  static thread_local char buf[256 * 1024];
  DWORD want = count < sizeof(buf) ? static_cast<DWORD>(count) : static_cast<DWORD>(sizeof(buf));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(*offset);
  at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(file), buf, want, &got, &at)) {
    DWORD code = ::GetLastError();
    if (code != ERROR_HANDLE_EOF) return -platform::win32::ErrnoOf(code);
    got = 0;
  }
  if (got == 0) return 0;
  int sent = ::send(S(socket), buf, static_cast<int>(got), 0);
  if (sent == SOCKET_ERROR) return SocketFailure();
  *offset += static_cast<std::uint64_t>(sent);
  return sent;
}

long long ReadFileAt(platform::NativeFile file, std::uint64_t offset, char* out, std::size_t count) {
  DWORD want = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(file), out, want, &got, &at)) {
    DWORD code = ::GetLastError();
    if (code != ERROR_HANDLE_EOF) return -platform::win32::ErrnoOf(code);
    got = 0;
  }
  return got;
}

bool WaitWritable(SocketHandle socket, int milliseconds) {
  WSAPOLLFD fd{static_cast<SOCKET>(socket), POLLWRNORM, 0};
  return WSAPoll(&fd, 1, milliseconds) == 1 && (fd.revents & POLLWRNORM) != 0 &&
         (fd.revents & (POLLERR | POLLHUP)) == 0;
}

long long UnsentBytes(SocketHandle /*socket*/) { return -1; }

}  // namespace sendarbor::http
