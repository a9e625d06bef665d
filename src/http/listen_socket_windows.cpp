#include "http/listen_socket.hpp"

#include <winsock2.h>

namespace sendarbor::http {

void AllowRebind(SocketHandle listener) {
  // Windows lets a new listener bind a port whose old connections linger
  // without any option; SO_REUSEADDR would let it take a port in use.
  BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
}

}  // namespace sendarbor::http
