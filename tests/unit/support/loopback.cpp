/*
 * Test-side networking on Boost.Asio. FreePort picks a free loopback port. LoopbackClient connects
 * to a server on that port, writes bytes, reads until the peer closes or goes quiet, and closes.
 * Its own io_context and socket live in State, and only ReadUntilClosed runs that io_context, so a
 * read can be given up after a while.
 */
#include "support/loopback.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <thread>

namespace sendarbor::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

int FreePort() {
  asio::io_context ioc;
  // Binding port 0 lets the system choose; the acceptor closes on return, freeing the port again.
  tcp::acceptor probe(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

struct LoopbackClient::State {
  asio::io_context ioc;
  tcp::socket socket{ioc};
};

LoopbackClient::LoopbackClient() : state_(std::make_unique<State>()) {}

LoopbackClient::~LoopbackClient() { Close(); }

bool LoopbackClient::Connect(int port) {
  const tcp::endpoint server(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  // 100 tries 50 ms apart, about five seconds; the socket is closed before each try, since a
  // failed connect leaves it unusable.
  for (int attempt = 0; attempt < 100; ++attempt) {
    boost::system::error_code ec;
    state_->socket.close(ec);
    state_->socket.connect(server, ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool LoopbackClient::Send(std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(state_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

// Each read is started and the io_context run for at most idle; restart is needed because a
// finished run leaves it stopped. With nothing read, the read is cancelled and run to its end
// before returning, since its handler writes to locals of this frame. Any error, end of stream
// included, returns what was read.
std::string LoopbackClient::ReadUntilClosed(std::chrono::milliseconds idle) {
  std::string got;
  char buf[4096];
  for (;;) {
    bool done = false;
    boost::system::error_code failure;
    std::size_t n = 0;
    state_->socket.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t k) {
      failure = ec;
      n = k;
      done = true;
    });
    state_->ioc.restart();
    state_->ioc.run_for(idle);
    if (!done) {  // nothing came for too long: give up waiting
      boost::system::error_code ec;
      state_->socket.cancel(ec);
      state_->ioc.restart();
      state_->ioc.run();
      return got;
    }
    got.append(buf, n);
    if (failure) return got;
  }
}

// Errors from close are ignored; the destructor calls this too.
void LoopbackClient::Close() {
  boost::system::error_code ec;
  state_->socket.close(ec);
}

}  // namespace sendarbor::testing
