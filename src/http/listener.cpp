/*
 * Turns a listen address into a TCP endpoint, opens and binds the acceptor, and runs the accept
 * loop. ResolveListenAddress splits the address at the last colon, unwraps bracketed IPv6 literals
 * and checks an optional numeric port. It looks up a name only when the host is not an address
 * literal. Listen must succeed before AcceptLoop runs. The loop hands each socket, already bound
 * to a fresh strand on the next io_context in turn, to the callback, and it ends once Close has
 * run.
 */
#include "http/listener.hpp"

#include "http/listen_socket.hpp"
#include "logger/general_log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <chrono>

namespace sendarbor::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// With as_tuple, awaited operations yield (error_code, result) instead of throwing, so accept and
// timer failures are checked inline.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Out of descriptors: wait this long before accepting again.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// Any other accept failure: wait this long.
constexpr auto kAcceptRetry = std::chrono::milliseconds(10);

// These errors mean the process or system is short of descriptors or memory, so they get the
// longer back-off.
bool IsOutOfDescriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

Result<tcp::endpoint> ResolveListenAddress(asio::io_context& ioc, const std::string& address) {
  auto fail = [&](std::string_view why) { return Error::Plain(fmt::format("listen tcp {}: {}", address, why)); };
  // Splitting at the last colon turns "[::1]:80" into host "[::1]" and port "80".
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return fail(fmt::format("address {}: missing port in address", address));
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    // An IPv6 address must be written in brackets: "::1:5050" names no port.
    return fail(fmt::format("address {}: too many colons in address", address));
  }
  unsigned long portNumber = 0;
  if (!port.empty()) {
    // Capping the length at five digits keeps stoul from throwing; "99999" passes this check and
    // is then refused as over 65535.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
      return fail(fmt::format("address {}: unknown port", address));
    }
    portNumber = std::stoul(port);
    if (portNumber > 65535) return fail(fmt::format("address {}: invalid port", address));
  }
  auto p = static_cast<unsigned short>(portNumber);
  // An empty host binds the IPv6 wildcard; Listen then clears v6_only so that IPv4 clients reach
  // it too.
  if (host.empty()) return tcp::endpoint(tcp::v6(), p);
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) return tcp::endpoint(literal, p);
  // A host that still holds a colon but is no valid literal, such as "[foo:bar]", is refused
  // instead of looked up.
  if (host.find(':') != std::string::npos) return fail(fmt::format("address {}: too many colons in address", address));
  tcp::resolver resolver(ioc);
  // An empty port is passed to the resolver as "0", and the first result is used.
  auto results = resolver.resolve(host, port.empty() ? "0" : port, ec);
  if (ec || results.empty()) return fail(fmt::format("lookup {}: {}", host, ec ? ec.message() : "no such host"));
  return results.begin()->endpoint();
}

Result<void> Listener::Listen(const tcp::endpoint& endpoint, const std::string& address) {
  boost::system::error_code ec;
  auto fail = [&](std::string_view op) {
    return Error(fmt::format("listen tcp {}: {}: {}", address, op, ec.message()), ec);
  };
  tcp::endpoint ep = endpoint;
  acceptor_.open(ep.protocol(), ec);
  // Only the IPv6 wildcard falls back, to the IPv4 wildcard on the same port; a specific IPv6
  // address that fails to open is reported as it is.
  if (ec && ep.address().is_v6() && ep.address().is_unspecified()) {
    ep = tcp::endpoint(tcp::v4(), ep.port());  // no IPv6 on this host
    acceptor_.open(ep.protocol(), ec);
  }
  if (ec) return fail("socket");
  if (ep.address().is_v6()) acceptor_.set_option(asio::ip::v6_only(false), ec);
  // This has to come before bind, since it decides whether bind succeeds on a port whose old
  // connections linger.
  AllowRebind(static_cast<SocketHandle>(acceptor_.native_handle()));
  acceptor_.bind(ep, ec);
  if (ec) return fail("bind");
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  return {};
}

void Listener::Close() {
  closed_ = true;
  boost::system::error_code ec;
  acceptor_.close(ec);
}

asio::awaitable<void> Listener::AcceptLoop(OnAccept onAccept) {
  Clock::time_point lastReport{};
  for (;;) {
    // The context is chosen before accepting, so a failed accept still advances the turn. With
    // three contexts next_ runs 0, 1, 2, 0, and contexts_ must not be empty.
    asio::io_context& target = *contexts_[next_];
    next_ = (next_ + 1) % contexts_.size();
    auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(target), kTuple);
    // Close sets closed_ and closes the acceptor, which aborts the pending accept. Checking
    // closed_ as well drops a connection that completed just as Close ran.
    if (closed_ || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: the connection waits in the
      // backlog; try again shortly, and say so at most once a second.
      const auto pause = IsOutOfDescriptors(ec) ? kAcceptBackoff : kAcceptRetry;
      // Logging is held to one line a second; the failures in between still pause and retry
      // without a log line.
      if (Clock::now() - lastReport >= std::chrono::seconds(1)) {
        lastReport = Clock::now();
        logger::GeneralLog(fmt::format("http: Accept error: {}; retrying in {}ms", ec.message(), pause.count()));
      }
      // The pause runs on the control strand. Its result is ignored, so a cancelled timer just
      // leads to the next accept.
      asio::steady_timer timer(control_, pause);
      co_await timer.async_wait(kTuple);
      continue;
    }
    onAccept(std::move(socket));
  }
}

}  // namespace sendarbor::http
