#pragma once
// One client's socket as the request loop uses it: reads into a read buffer
// borrowed only while bytes flow, writes of whole buffer lists, and waits on
// the client, each limited by the idle watchdog or by a deadline of its own.
// Every call is made on the connection's strand.
#include "http/buffer_pool.hpp"
#include "http/connection_state.hpp"
#include "http/idle_watchdog.hpp"
#include "http/socket_handle.hpp"
#include "http/tls_context.hpp"
#include "http/tls_session.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace sendarbor::http {

class Channel {
 public:
  using Clock = std::chrono::steady_clock;
  using tcp = boost::asio::ip::tcp;

  // tls: the settings of a TLS connection; none for plain TCP.
  Channel(tcp::socket socket, BufferPool& buffers, std::chrono::milliseconds idleTimeout, TlsSettings tls = {});
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  // Makes the socket non-blocking and notes the peer's address.
  void Open();
  // For a TLS connection, the handshake, at most until deadline; nothing
  // for plain TCP. A failure ends the connection.
  boost::asio::awaitable<std::error_code> Handshake(Clock::time_point deadline);
  // Whether the bytes pass through TLS (so none can go from file to socket directly).
  bool Secure() const { return tlsSettings_ != nullptr; }
  // Gives the read buffer back, stops the watchdog and closes the socket.
  void Close();

  boost::asio::any_io_executor Executor() { return socket_.get_executor(); }
  SocketHandle Native() { return static_cast<SocketHandle>(socket_.native_handle()); }
  // "host:port" of the client ("[v6]:port" for IPv6).
  const std::string& Peer() const { return peer_; }
  ConnectionState& State() { return state_; }
  ReadBuffer& In() { return in_; }
  BufferPool& Buffers() { return buffers_; }
  Clock::time_point IdleDeadline() const { return watchdog_->IdleDeadline(); }

  // Waits until the socket can be read or written, at most until deadline.
  // Fails at once when the connection is cut, timed out, or (between
  // requests) stopping.
  boost::asio::awaitable<std::error_code> WaitReady(tcp::socket::wait_type type, Clock::time_point deadline);

  // Reads what the socket has into the read buffer, waiting (until deadline)
  // when it has nothing; the large buffer is given back before any wait. End
  // of stream is boost::asio::error::eof.
  boost::asio::awaitable<std::error_code> ReadSome(Clock::time_point deadline);

  // Reads what the socket has into the read buffer without waiting. With
  // nothing there, wouldWait is set and the large buffer given back; a wait
  // started by AsyncWaitToRead then waits for what the read lacked.
  std::error_code ReadWithoutWait(bool& wouldWait);

  // Waits, without a coroutine and so with next to nothing held, for what
  // the last ReadWithoutWait lacked, at most until deadline; then calls
  // done(failure) on the connection's strand. The same refusals as WaitReady.
  // done must keep the channel alive until it runs.
  template <class Done>
  void AsyncWaitToRead(Clock::time_point deadline, Done done);

  // Writes every byte of the buffers, waiting (idle-limited) whenever the
  // socket is full.
  boost::asio::awaitable<std::error_code> WriteAll(std::vector<boost::asio::const_buffer> buffers);

  // Ends the wait in progress, if any; the waiting code sees why.
  void Interrupt();
  // No more bytes go to the client; reading goes on.
  void ShutdownSend();

 private:
  // Why the connection cannot go on, once a wait or a transfer failed.
  std::error_code Failure(const boost::system::error_code& ec) const;
  // Why a wait on the client must not start, or end with a failure: the
  // connection is cut, timed out, or (between requests) stopping.
  std::error_code Refusal(const boost::system::error_code& ec) const;
  // One read that does not wait: bytes came, or readWait says what the
  // socket must become ready for (the large buffer is then given back).
  std::error_code ReadStep(TlsSession::Step::Wait& readWait);
  boost::asio::awaitable<std::error_code> WriteAllTls(std::vector<boost::asio::const_buffer> buffers);
  // Waits as a TLS step asks; idle-limited for writes.
  boost::asio::awaitable<std::error_code> WaitFor(TlsSession::Step::Wait wait, Clock::time_point deadline);

  tcp::socket socket_;
  BufferPool& buffers_;
  ReadBuffer in_;
  TlsSettings tlsSettings_;
  std::unique_ptr<TlsSession> tls_;
  std::shared_ptr<IdleWatchdog> watchdog_;
  ConnectionState state_;
  TlsSession::Step::Wait readWait_ = TlsSession::Step::Wait::Read;  // what the last read lacked
  std::string peer_;
};

template <class Done>
void Channel::AsyncWaitToRead(Clock::time_point deadline, Done done) {
  const bool toWrite = readWait_ == TlsSession::Step::Wait::Write;
  if (std::error_code refused = Refusal({})) {
    boost::asio::post(socket_.get_executor(), [done = std::move(done), refused]() mutable { done(refused); });
    return;
  }
  watchdog_->BeginWait(deadline, toWrite);
  socket_.async_wait(toWrite ? tcp::socket::wait_write : tcp::socket::wait_read,
                     [this, done = std::move(done)](const boost::system::error_code& ec) mutable {
                       watchdog_->EndWait();
                       done(Refusal(ec));
                     });
}

}  // namespace sendarbor::http
