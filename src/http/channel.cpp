/*
 * Drives one client socket without blocking. Reads and writes are tried directly on the
 * non-blocking socket or the TLS session, and only when one would block does the code wait for
 * readiness, with the watchdog armed for that wait. Every wait and transfer consults Refusal or
 * Failure, which turn a cut, a timeout or a stop between requests into the error the caller sees.
 * ReadStep gives the large read buffer back before any wait. Open must run before the first
 * transfer, because it makes the socket non-blocking.
 */
#include "http/channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <span>

namespace sendarbor::http {
namespace {

namespace asio = boost::asio;
// Awaited operations yield their error code in a tuple instead of throwing.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string PeerText(const asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  asio::ip::tcp::endpoint ep = socket.remote_endpoint(ec);
  // Without a remote endpoint, for example on a closed socket, the peer text stays empty.
  if (ec) return "";
  auto addr = ep.address();
  // An IPv4-mapped IPv6 address is turned back into IPv4, so it prints as plain host:port without
  // brackets.
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

bool WouldBlock(const boost::system::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

Channel::Channel(tcp::socket socket, BufferPool& buffers, std::chrono::milliseconds idleTimeout, TlsSettings tls)
    : socket_(std::move(socket)), buffers_(buffers), in_(buffers), tlsSettings_(std::move(tls)) {
  // The watchdog's callback only cancels the pending socket wait. The destructor stops the
  // watchdog.
  watchdog_ = std::make_shared<IdleWatchdog>(socket_.get_executor(), Native(), idleTimeout, [this] { Interrupt(); });
}

// The watchdog may outlive the channel by a pending timer: it must never
// reach back into it.
Channel::~Channel() { watchdog_->Stop(); }

void Channel::Open() {
  peer_ = PeerText(socket_);
  boost::system::error_code ec;
  socket_.non_blocking(true, ec);
  socket_.set_option(tcp::no_delay(true), ec);
}

void Channel::Close() {
  state_.ended = true;
  watchdog_->Stop();
  in_.Release();
  // The watchdog is stopped and the buffer given back first, and the TLS session is destroyed
  // while its socket is still open.
  tls_.reset();
  boost::system::error_code ec;
  socket_.close(ec);
}

asio::awaitable<std::error_code> Channel::Handshake(Clock::time_point deadline) {
  // Null settings mean plain TCP, which needs no handshake.
  if (!tlsSettings_) co_return std::error_code();
  std::error_code failure;
  tls_ = TlsSession::Start(tlsSettings_, Native(), failure);
  if (!tls_) co_return failure;
  for (;;) {
    TlsSession::Step step = tls_->Handshake();
    if (step.failure) co_return step.failure;
    // A close during the handshake is reported as eof, the same error as end of stream on a read.
    if (step.closed) co_return std::error_code(boost::system::error_code(asio::error::eof));
    if (step.wait == TlsSession::Step::Wait::None) co_return std::error_code();
    // Each pass is one handshake step: the code waits for the direction the step asked for, then
    // tries again.
    if (std::error_code wait = co_await WaitFor(step.wait, deadline)) co_return wait;
  }
}

asio::awaitable<std::error_code> Channel::WaitFor(TlsSession::Step::Wait wait, Clock::time_point deadline) {
  // Any wait other than Write waits for the socket to become readable.
  return WaitReady(wait == TlsSession::Step::Wait::Write ? tcp::socket::wait_write : tcp::socket::wait_read,
                   deadline);
}

void Channel::Interrupt() {
  boost::system::error_code ec;
  socket_.cancel(ec);
}

void Channel::ShutdownSend() {
  // The TLS session is closed first, while sending on the socket is still allowed.
  if (tls_) tls_->Close();
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
}

std::error_code Channel::Failure(const boost::system::error_code& ec) const {
  // The timeout is checked before the cut, so a connection that is both reports timed_out.
  if (watchdog_->TimedOut()) return std::make_error_code(std::errc::timed_out);
  if (state_.cut) return std::make_error_code(std::errc::connection_aborted);
  return ec;
}

std::error_code Channel::Refusal(const boost::system::error_code& ec) const {
  if (state_.cut || watchdog_->TimedOut()) return Failure(ec);
  // Between requests a stopping server refuses to wait, which ends idle connections. In the middle
  // of a request, stopping does not refuse.
  if (state_.betweenRequests && state_.stopping) return std::make_error_code(std::errc::connection_aborted);
  return ec;
}

asio::awaitable<std::error_code> Channel::WaitReady(tcp::socket::wait_type type, Clock::time_point deadline) {
  // Checked with an empty code before the wait, so a refused wait never starts.
  if (std::error_code refused = Refusal({})) co_return refused;
  watchdog_->BeginWait(deadline, type == tcp::socket::wait_write);
  auto [ec] = co_await socket_.async_wait(type, kTuple);
  watchdog_->EndWait();
  // When the watchdog cancelled the wait, Refusal replaces the resulting abort code with timed_out
  // or connection_aborted.
  co_return Refusal(ec);
}

std::error_code Channel::ReadStep(TlsSession::Step::Wait& readWait) {
  readWait = TlsSession::Step::Wait::None;
  if (state_.cut || watchdog_->TimedOut()) return Failure({});
  std::size_t space = 0;
  char* at = in_.Space(space);
  // This happens only when the unparsed bytes already fill a whole large buffer.
  if (space == 0) return std::make_error_code(std::errc::no_buffer_space);
  if (tls_) {
    TlsSession::Step step = tls_->Read(at, space);
    if (step.bytes > 0) {
      in_.Commit(step.bytes);
      return std::error_code();
    }
    if (step.closed) return std::error_code(boost::system::error_code(asio::error::eof));
    if (step.failure) return step.failure;
    // A TLS read may need the socket to be writable; every other wait becomes a wait to read.
    readWait = step.wait == TlsSession::Step::Wait::Write ? step.wait : TlsSession::Step::Wait::Read;
  } else {
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(asio::buffer(at, space), ec);
    if (!ec) {
      in_.Commit(n);
      return std::error_code();
    }
    if (!WouldBlock(ec)) return std::error_code(ec);
    readWait = TlsSession::Step::Wait::Read;
  }
  // This point is reached only when the read would wait. The large buffer goes back before the
  // caller waits, and success is returned with readWait set.
  in_.Release();
  return std::error_code();
}

std::error_code Channel::ReadWithoutWait(bool& wouldWait) {
  // The direction that was lacking is stored in readWait_, where AsyncWaitToRead finds it.
  std::error_code ec = ReadStep(readWait_);
  wouldWait = !ec && readWait_ != TlsSession::Step::Wait::None;
  return ec;
}

asio::awaitable<std::error_code> Channel::ReadSome(Clock::time_point deadline) {
  for (;;) {
    TlsSession::Step::Wait wait = TlsSession::Step::Wait::None;
    if (std::error_code ec = ReadStep(wait)) co_return ec;
    if (wait == TlsSession::Step::Wait::None) co_return std::error_code();
    if (std::error_code ec = co_await WaitFor(wait, deadline)) co_return ec;
  }
}

asio::awaitable<std::error_code> Channel::WriteAll(std::vector<asio::const_buffer> buffers) {
  if (tls_) co_return co_await WriteAllTls(std::move(buffers));
  std::size_t first = 0;
  for (;;) {
    while (first < buffers.size() && buffers[first].size() == 0) ++first;
    if (first == buffers.size()) co_return std::error_code();
    if (state_.cut || watchdog_->TimedOut()) co_return Failure({});
    boost::system::error_code ec;
    // The write gathers from every remaining buffer at once.
    std::size_t n = socket_.write_some(std::span(buffers).subspan(first), ec);
    if (ec && !WouldBlock(ec)) co_return std::error_code(ec);
    // Advances past the n written bytes. For example, with buffers of 10 and 20 bytes and n = 15,
    // the first becomes empty and the second starts at its sixth byte.
    for (std::size_t i = first; n > 0; ++i) {
      std::size_t take = std::min(n, buffers[i].size());
      buffers[i] += take;
      n -= take;
    }
    if (ec) {
      // A write that would block waits until the socket is writable, limited by the idle deadline
      // rather than by a deadline from the caller.
      if (std::error_code wait = co_await WaitReady(tcp::socket::wait_write, IdleDeadline())) co_return wait;
    }
  }
}

asio::awaitable<std::error_code> Channel::WriteAllTls(std::vector<asio::const_buffer> buffers) {
  // Small pieces (a head, a chunk's framing) go out in one record.
  constexpr std::size_t kRecord = 16 * 1024;
  std::string joined;
  // For example, a 200-byte head and a 10-byte chunk frame become one 210-byte write. A total
  // above 16 KiB stays as separate buffers.
  if (buffers.size() > 1 && asio::buffer_size(buffers) <= kRecord) {
    for (const asio::const_buffer& b : buffers) joined.append(static_cast<const char*>(b.data()), b.size());
    // The buffers now point into joined, which lives until the function returns.
    buffers.assign(1, asio::buffer(joined));
  }
  for (asio::const_buffer& b : buffers) {
    while (b.size() > 0) {
      if (state_.cut || watchdog_->TimedOut()) co_return Failure({});
      TlsSession::Step step = tls_->Write(static_cast<const char*>(b.data()), b.size());
      if (step.failure) co_return step.failure;
      if (step.closed) co_return std::error_code(boost::system::error_code(asio::error::eof));
      b += step.bytes;
      // Without progress the session needs readiness, and step.wait says which kind.
      if (step.bytes == 0) {
        if (std::error_code wait = co_await WaitFor(step.wait, IdleDeadline())) co_return wait;
      }
    }
  }
  co_return std::error_code();
}

}  // namespace sendarbor::http
