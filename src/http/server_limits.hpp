#pragma once
// The limits a server applies to its connections.
#include <chrono>
#include <cstddef>

namespace sendarbor::http {

struct ServerLimits {
  // Request line and headers together; a longer head gets 431.
  std::size_t maxHeadBytes = 64 * 1024;
  // A client must send a whole request head within this time after the
  // server starts waiting for it; this also closes idle keep-alive connections.
  std::chrono::milliseconds headTimeout{std::chrono::seconds(60)};
  // Once a request head is in, a connection on which nothing moves for this
  // long while the server waits on the client (reading the body, writing the
  // reply) is closed. A transfer that keeps moving is never cut.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  // After SIGTERM or SIGINT, the server first goes on serving as usual for
  // this long (while the health check reports the stop), so that a balancer
  // in front sends new requests elsewhere; 0: the stop begins at once.
  std::chrono::milliseconds drain{0};
  // Once the stop begins, requests in progress get this long to finish.
  std::chrono::milliseconds stopGrace{std::chrono::seconds(30)};
  // After an early reply, unread request bytes are read and dropped for this
  // long, so that the client sees the reply instead of a reset.
  std::chrono::milliseconds lingerTime{std::chrono::seconds(5)};
  // Workers for handlers and body consumers that touch the disk.
  unsigned blockingThreads = 8;
};

}  // namespace sendarbor::http
