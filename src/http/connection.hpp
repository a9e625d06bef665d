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
#include <memory>

namespace sendarbor::http {

// What every connection of a listener shares.
struct ConnectionContext {
  const Router& router;
  const ServerLimits& limits;
  boost::asio::thread_pool& pool;  // the blocking workers
  BufferPool& buffers;
  const TlsSettingsHolder* tls = nullptr;  // connections speak TLS with its current settings
  std::string redirectToTlsPort;           // non-empty: every request is sent on to HTTPS on this port
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket socket, const ConnectionContext& context);

  // Serves requests until the connection ends, then closes it.
  boost::asio::awaitable<void> Run();

  // The orderly stop began: a connection that waits for its next request is
  // closed now, one with a request in progress after its reply. With cut,
  // the connection ends now. Called on the connection's strand.
  void Stop(bool cut);

  boost::asio::any_io_executor Executor() { return channel_.Executor(); }

 private:
  using Clock = std::chrono::steady_clock;

  // Waits, until deadline, for the first bytes of the next request (there
  // already when pipelined); false when the connection ends instead. This
  // wait keeps only a few small frames: no parser, no reply and no read
  // buffer, since an idle keep-alive connection may wait here for long.
  boost::asio::awaitable<bool> AwaitRequest(Clock::time_point deadline);
  // Reads one request head (its whole head by headDeadline), answers it, and
  // says whether the connection goes on.
  boost::asio::awaitable<bool> Serve(Clock::time_point headDeadline);

  Channel channel_;
  const ConnectionContext& context_;
};

}  // namespace sendarbor::http
