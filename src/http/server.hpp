#pragma once
// The HTTP/1.1 (and 1.0) server over plain TCP: one coroutine per
// connection, keep-alive, request bodies streamed to the handler, disk work
// on a pool of blocking workers, idle time-outs, and an orderly stop on
// SIGTERM or SIGINT.
#include "common/error.hpp"
#include "http/router.hpp"
#include "http/server_limits.hpp"
#include "http/tls_context.hpp"

#include <functional>
#include <string>

namespace sendarbor::http {

// What a server speaks besides plain HTTP.
struct ServeOptions {
  // Speak TLS, with these settings, on the listen address.
  TlsSettingsHolder* tls = nullptr;
  // With tls: also listen on this "host:port" for plain HTTP and answer every
  // request there with a redirect to HTTPS. Empty: no such listener.
  std::string redirectAddress;
};

// Listens on "host:port" and serves until the process gets SIGTERM or
// SIGINT. With limits.drain set, it first goes on serving as usual for that
// long (a second signal ends the wait). Then it stops accepting, closes idle
// connections, lets requests in progress finish for up to limits.stopGrace,
// cuts the rest (a further signal cuts them at once), waits until every
// request has cleaned up, and returns no failure. onStop is called once, at
// the first signal, before any drain. Returns a failure only when listening
// fails.
Result<void> ListenAndServe(const std::string& address, const Router& router, ServerLimits limits = {},
                            std::function<void()> onStop = {}, ServeOptions options = {});

}  // namespace sendarbor::http
