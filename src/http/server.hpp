#pragma once
// The HTTP/1.1 (and 1.0) server over plain TCP: one coroutine per
// connection, keep-alive, request bodies streamed to the handler.
#include "common/error.hpp"
#include "http/router.hpp"

#include <string>

namespace sendarbor::http {

struct ServerLimits {
  // Request line and headers together; a longer head gets 431.
  std::size_t maxHeadBytes = 64 * 1024;
  // A client must finish sending its request head within this time.
  int headTimeoutSeconds = 60;
};

// Listens on "host:port" and serves until the process ends. Returns only
// when listening fails, with that failure.
Error ListenAndServe(const std::string& address, const Router& router, ServerLimits limits = {});

}  // namespace sendarbor::http
