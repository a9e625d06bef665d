#pragma once
// The listening socket: the listen address resolved, bound (falling back to
// IPv4 where the host has no IPv6), and the accept loop, which backs off
// while descriptors run out instead of spinning.
#include "common/error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <string>
#include <vector>

namespace sendarbor::http {

// "host:port" as a listen endpoint: an empty host is every address (IPv6,
// which also takes IPv4), an IPv6 address is written in brackets, a name is
// looked up; an empty port lets the system choose. The failure texts are
// those of the listen failure ("listen tcp <address>: ...").
Result<boost::asio::ip::tcp::endpoint> ResolveListenAddress(boost::asio::io_context& ioc, const std::string& address);

class Listener {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  // Gets each accepted connection's socket, bound to a strand of its own.
  using OnAccept = std::function<void(boost::asio::ip::tcp::socket)>;

  // control: the strand on which the listener is used. The accepted
  // connections go to the network threads' contexts in turn.
  Listener(std::vector<boost::asio::io_context*> contexts, Strand control)
      : contexts_(std::move(contexts)), control_(control), acceptor_(control) {}

  // Opens, binds and listens; address names the endpoint in failures.
  Result<void> Listen(const boost::asio::ip::tcp::endpoint& endpoint, const std::string& address);

  // Accepts until Close; each connection goes to onAccept.
  boost::asio::awaitable<void> AcceptLoop(OnAccept onAccept);

  // Stops accepting. On the control strand.
  void Close();

 private:
  std::vector<boost::asio::io_context*> contexts_;
  std::size_t next_ = 0;  // the context of the next connection
  Strand control_;
  boost::asio::ip::tcp::acceptor acceptor_;
  bool closed_ = false;
};

}  // namespace sendarbor::http
