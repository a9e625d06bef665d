/*
 * Turns on SO_REUSEADDR for the listener through setsockopt, ignoring its result.
 */
#include "http/listen_socket.hpp"

#include <sys/socket.h>

namespace sendarbor::http {

void AllowRebind(SocketHandle listener) {
  int on = 1;
  ::setsockopt(static_cast<int>(listener), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace sendarbor::http
