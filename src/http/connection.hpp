#pragma once
// One client connection: reads each request head, runs the route's handler
// (on a blocking worker unless the route is memory-only), feeds or drains
// the body, writes the reply, and keeps the connection alive or closes it,
// lingering after an early reply so the client sees it.
#include "http/buffer_pool.hpp"
#include "http/channel.hpp"
#include "http/router.hpp"
#include "http/server_limits.hpp"
#include "http/tls_context.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace sendarbor::http {

class Connection;

// What every connection of a listener shares.
struct ConnectionContext {
  const Router& router;
  const ServerLimits& limits;
  boost::asio::thread_pool& pool;  // the blocking workers
  BufferPool& buffers;
  const TlsSettingsHolder* tls = nullptr;  // connections speak TLS with its current settings
  std::string redirectToTlsPort;           // non-empty: every request is sent on to HTTPS on this port
  // Told, on the connection's strand, once a connection has ended and closed;
  // with the exception that ended it, if one did.
  std::function<void(Connection&, std::exception_ptr)> ended;
};

// Between requests a connection waits with no coroutine at all, only a
// readiness wait on its socket: a keep-alive connection that idles holds no
// parser, no reply, no large read buffer and no coroutine frames, just the
// connection itself.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket socket, const ConnectionContext& context);

  // Serves requests until the connection ends, then closes it and tells
  // context.ended. The connection keeps itself alive until then.
  void Start();

  // The orderly stop began: a connection that waits for its next request is
  // closed now, one with a request in progress after its reply. With cut,
  // the connection ends now. Called on the connection's strand.
  void Stop(bool cut);

  boost::asio::any_io_executor Executor() { return channel_.Executor(); }

 private:
  using Clock = std::chrono::steady_clock;

  // Runs Run on the connection's strand; then waits in Park when it parked,
  // else tells context.ended.
  void Spawn(bool fresh);
  // The request loop (after the handshake when fresh): true when it stops
  // because nothing is there to read between requests, false once the
  // connection has ended and is closed.
  boost::asio::awaitable<bool> Run(bool fresh);
  // Waits for the next request's first bytes, then spawns the loop again.
  void Park();
  // Reads one request head (its whole head by headDeadline_), answers it,
  // and says whether the connection goes on.
  boost::asio::awaitable<bool> Serve();

  Channel channel_;
  const ConnectionContext& context_;
  // The next request head must be whole by then (the idle wait included).
  Clock::time_point headDeadline_{};
};

}  // namespace sendarbor::http
