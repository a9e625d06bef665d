#include "http/server.hpp"

#include "http/buffer_pool.hpp"
#include "http/listen_socket.hpp"
#include "http/request_parser.hpp"
#include "http/send_file.hpp"
#include "logger/general_log.hpp"
#include "logger/logger.hpp"
#include "platform/local_time.hpp"
#include "platform/process.hpp"
#include "platform/stop_requests.hpp"
#include "text/time_format.hpp"

#include <boost/asio.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/url/parse.hpp>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>

namespace sendarbor::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::as_tuple(use_awaitable);

// Read buffers: large enough that a fast upload moves in few steps; a
// connection holds one only while bytes flow.
constexpr std::size_t kReadBuffer = 256 * 1024;
// Returned buffers kept for reuse; the rest go back to the system.
constexpr std::size_t kKeptBuffers = 8;
// A body that a handler does not read is drained up to this size to keep the connection.
constexpr std::uint64_t kDrainLimit = 256 * 1024;
// At most this much of an unread body is dropped after an early reply.
constexpr std::uint64_t kLingerLimit = 64ull * 1024 * 1024;
// A blocking worker sends at most this much of a file before it lets others
// have a turn; the connection comes back for the rest.
constexpr std::uint64_t kFileTurn = 64ull * 1024 * 1024;
// Once this many connections have ended since, free memory goes back to the system.
constexpr std::size_t kTrimAfter = 128;
// Out of descriptors: wait this long before accepting again.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

std::string PeerText(const tcp::socket& socket) {
  boost::system::error_code ec;
  tcp::endpoint ep = socket.remote_endpoint(ec);
  if (ec) return "";
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

// "Mon, 02 Jan 2006 15:04:05 GMT", made once a second per thread.
const std::string& DateHeader() {
  thread_local std::time_t last = 0;
  thread_local std::string formatted;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    formatted = text::FormatHttpDate(now);
  }
  return formatted;
}

// Fills in the path and query of a request whose head the parser read;
// false for a target that is not a path with an optional query.
bool ParseTarget(Request& req) {
  auto url = boost::urls::parse_origin_form(req.target);
  if (!url) return false;
  req.path = url->path();
  req.query = std::string(url->encoded_query());
  return !req.path.empty();
}

// How the reply body is framed: with its length, in chunks (HTTP/1.1 with a
// length not known up front), or up to the close (the same for HTTP/1.0).
enum class Framing { Length, Chunked, Close };

std::string SerializeHead(const Request& req, const Reply& reply, bool keepAlive, Framing framing,
                          std::uint64_t contentLength) {
  std::string head = fmt::format("HTTP/1.{} {} {}\r\n", req.version == 10 ? 0 : 1, reply.status,
                                 StatusText(reply.status));
  for (const Header& h : reply.headers) {
    if (EqualsIgnoreCase(h.name, "Content-Length") || EqualsIgnoreCase(h.name, "Connection") ||
        EqualsIgnoreCase(h.name, "Transfer-Encoding")) {
      continue;
    }
    head += h.name;
    head += ": ";
    head += h.value;
    head += "\r\n";
  }
  head += "Date: ";
  head += DateHeader();
  head += "\r\n";
  if (framing == Framing::Length) {
    std::string_view declared = reply.HeaderValue("Content-Length");
    head += "Content-Length: ";
    head += declared.empty() ? std::to_string(contentLength) : std::string(declared);
    head += "\r\n";
  } else if (framing == Framing::Chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  }
  if (!keepAlive) head += "Connection: close\r\n";
  else if (req.version == 10) head += "Connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

bool IsOutOfDescriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

class Session;

// What all connections share: the router, the limits, the blocking workers,
// the read buffers, and the list of open connections for the orderly stop.
class Server {
 public:
  Server(asio::io_context& ioc, const Router& router, const ServerLimits& limits, std::function<void()> onStop)
      : ioc_(ioc),
        router_(router),
        limits_(limits),
        onStop_(std::move(onStop)),
        pool_(std::max(1u, limits.blockingThreads)),
        buffers_(kReadBuffer, kKeptBuffers),
        control_(asio::make_strand(ioc)),
        acceptor_(control_),
        stopRequests_(control_),
        grace_(control_) {}

  asio::io_context& Context() { return ioc_; }
  const Router& Routes() const { return router_; }
  const ServerLimits& Limits() const { return limits_; }
  asio::thread_pool& Pool() { return pool_; }
  BufferPool& Buffers() { return buffers_; }
  bool Stopping() const { return stopping_.load(std::memory_order_acquire); }

  Result<void> Listen(const tcp::endpoint& endpoint, const std::string& address);
  void Start();
  // Waits for the blocking workers once the network side has ended.
  void Join() { pool_.join(); }

  // Sessions enter the list when they start and leave it when they end.
  void Enter(const std::shared_ptr<Session>& session);
  void Leave(Session* session);

 private:
  awaitable<void> AcceptLoop();
  void WaitForSignal();
  void BeginStop(const std::string& request);
  // Tells every open connection that the stop began, or (cut) that it ends now.
  void NotifyAll(bool cut);
  void EndStop();

  asio::io_context& ioc_;
  const Router& router_;
  const ServerLimits limits_;
  std::function<void()> onStop_;
  asio::thread_pool pool_;
  BufferPool buffers_;
  // The acceptor, the stop requests and the grace timer are used on this strand only.
  asio::strand<asio::io_context::executor_type> control_;
  tcp::acceptor acceptor_;
  platform::StopRequests stopRequests_;
  asio::steady_timer grace_;
  std::atomic<bool> stopping_{false};
  bool cutting_ = false;

  std::mutex sessionsMutex_;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
  std::size_t peakSinceTrim_ = 0;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server& server)
      : socket_(std::move(socket)),
        server_(server),
        limits_(server.Limits()),
        watchdog_(socket_.get_executor()),
        in_(server.Buffers()) {}

  awaitable<void> Run();

  // The orderly stop began: a connection that waits for its next request is
  // closed now, one with a request in progress after its reply. With cut, the
  // connection ends now. Runs on the connection's strand.
  void Stop(bool cut) {
    stopping_ = true;
    if (cut) cut_ = true;
    if (cut || (waiting_ && betweenRequests_)) Interrupt();
  }

  asio::any_io_executor Executor() { return socket_.get_executor(); }

 private:
  // Where a file body stands while blocking workers send it.
  struct FileProgress {
    std::string head;
    std::size_t headSent = 0;
    std::size_t piece = 0;       // the piece being sent
    std::size_t textSent = 0;    // of its text
    std::uint64_t rangeSent = 0; // of its byte range
    std::uint64_t sent = 0;      // body bytes sent
    bool done = false;
  };

  // A file reply in progress: how far it got, and how it ended.
  struct FileSend {
    FileProgress progress;
    bool head = false;
    bool keepAlive = false;  // what the head says
    int err = 0;          // the failure of the last turn, as -errno
    bool closed = false;  // told done and closed
  };

  // --- waiting on the client, with the watchdog ------------------------------

  Clock::time_point IdleDeadline() const { return Clock::now() + limits_.idleTimeout; }

  // Ends the wait in progress, if any; the waiting code sees why.
  void Interrupt() {
    boost::system::error_code ec;
    socket_.cancel(ec);
  }

  void ArmWatchdog(Clock::time_point at) {
    watchdogArmed_ = true;
    watchdog_.expires_at(at);
    watchdog_.async_wait([self = shared_from_this()](boost::system::error_code ec) { self->OnWatchdog(ec); });
  }

  void OnWatchdog(boost::system::error_code ec) {
    if (ec == asio::error::operation_aborted) return;  // re-armed, or the connection ended
    watchdogArmed_ = false;
    if (ended_ || !waiting_) return;  // the next wait arms it again
    if (Clock::now() >= deadline_) {
      // A full socket becomes writable again only once a good part of its
      // queue has gone; a slow reader that keeps taking bytes is not idle.
      long long unsent = waitingToWrite_ ? UnsentBytes(NativeSocket()) : -1;
      if (unsent >= 0 && unsent < unsent_) {
        unsent_ = unsent;
        deadline_ = IdleDeadline();
      } else {
        timedOut_ = true;
        Interrupt();
        return;
      }
    }
    ArmWatchdog(deadline_);
  }

  // Why the connection cannot go on, once a wait or a transfer failed.
  std::error_code Failure(const boost::system::error_code& ec) const {
    if (timedOut_) return std::make_error_code(std::errc::timed_out);
    if (cut_) return std::make_error_code(std::errc::connection_aborted);
    return ec;
  }

  // Waits until the socket can be read or written, at most until deadline.
  awaitable<std::error_code> WaitReady(tcp::socket::wait_type type, Clock::time_point deadline) {
    if (cut_ || timedOut_) co_return Failure({});
    if (betweenRequests_ && stopping_) co_return std::make_error_code(std::errc::connection_aborted);
    deadline_ = deadline;
    waiting_ = true;
    waitingToWrite_ = type == tcp::socket::wait_write;
    if (waitingToWrite_) unsent_ = UnsentBytes(NativeSocket());
    if (!watchdogArmed_ || watchdog_.expiry() > deadline) ArmWatchdog(deadline);
    auto [ec] = co_await socket_.async_wait(type, kTuple);
    waiting_ = false;
    if (cut_ || timedOut_) co_return Failure(ec);
    if (betweenRequests_ && stopping_) co_return std::make_error_code(std::errc::connection_aborted);
    co_return std::error_code(ec);
  }

  // Reads what the socket has into the read buffer, waiting (until deadline)
  // when it has nothing; the large buffer is given back before any wait.
  // End of stream is reported as boost::asio::error::eof.
  awaitable<std::error_code> ReadSome(Clock::time_point deadline) {
    for (;;) {
      if (cut_ || timedOut_) co_return Failure({});
      std::size_t space = 0;
      char* at = in_.Space(space);
      if (space == 0) co_return std::make_error_code(std::errc::no_buffer_space);
      boost::system::error_code ec;
      std::size_t n = socket_.read_some(asio::buffer(at, space), ec);
      if (!ec) {
        in_.Commit(n);
        co_return std::error_code();
      }
      if (ec != asio::error::would_block && ec != asio::error::try_again) co_return std::error_code(ec);
      in_.Release();
      if (std::error_code wait = co_await WaitReady(tcp::socket::wait_read, deadline)) co_return wait;
    }
  }

  // Writes every byte of the buffers, waiting (idle-limited) whenever the
  // socket is full.
  awaitable<std::error_code> WriteAll(std::vector<asio::const_buffer> buffers) {
    std::size_t first = 0;
    for (;;) {
      while (first < buffers.size() && buffers[first].size() == 0) ++first;
      if (first == buffers.size()) co_return std::error_code();
      if (cut_ || timedOut_) co_return Failure({});
      boost::system::error_code ec;
      std::size_t n = socket_.write_some(std::span(buffers).subspan(first), ec);
      if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return std::error_code(ec);
      for (std::size_t i = first; n > 0; ++i) {
        std::size_t take = std::min(n, buffers[i].size());
        buffers[i] += take;
        n -= take;
      }
      if (ec) {
        if (std::error_code wait = co_await WaitReady(tcp::socket::wait_write, IdleDeadline())) co_return wait;
      }
    }
  }

  // Runs f on a blocking worker and comes back to this connection's strand
  // with its result; an exception of f comes back too. One hand-over each
  // way: the worker runs f, then hands the result to the strand.
  template <class F>
  awaitable<std::invoke_result_t<F&>> OnPool(F f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      co_await OnPool([&f] {
        f();
        return true;
      });
    } else {
      std::optional<R> result = co_await asio::async_initiate<decltype(use_awaitable),
                                                               void(std::exception_ptr, std::optional<R>)>(
          [this, &f](auto handler) {
            // The network side must not run out of work while the worker holds the result.
            auto work = asio::make_work_guard(server_.Context());
            asio::post(server_.Pool(), [&f, handler = std::move(handler), work = std::move(work)]() mutable {
              std::exception_ptr fault;
              std::optional<R> value;
              try {
                value.emplace(f());
              } catch (...) {
                fault = std::current_exception();
              }
              auto strand = asio::get_associated_executor(handler);
              asio::dispatch(strand, [handler = std::move(handler), fault, value = std::move(value)]() mutable {
                std::move(handler)(fault, std::move(value));
              });
              work.reset();
            });
          },
          use_awaitable);
      co_return std::move(*result);
    }
  }

  // --- one request ------------------------------------------------------------

  enum class HeadOutcome { Ready, Closed, TooLarge, Bad };

  awaitable<HeadOutcome> ReadHead(RequestParser& parser) {
    const Clock::time_point deadline = Clock::now() + limits_.headTimeout;
    bool needRead = in_.Data().empty();
    for (;;) {
      if (needRead) {
        std::error_code ec = co_await ReadSome(deadline);
        if (ec) co_return HeadOutcome::Closed;
        betweenRequests_ = false;  // a byte of the next request is here
      }
      boost::system::error_code ec;
      std::size_t used = parser.Put(in_.Data(), ec);
      in_.Consume(used);
      if (ec == bhttp::error::header_limit) co_return HeadOutcome::TooLarge;
      if (parser.is_header_done()) co_return HeadOutcome::Ready;
      if (ec && ec != bhttp::error::need_more) co_return HeadOutcome::Bad;
      needRead = true;
    }
  }

  // Parses body bytes that are in the read buffer or arrive, and hands each
  // batch to use(pieces) before the bytes are dropped. Ends when the body
  // ends, use answers false, limit bytes were seen, or the transfer fails.
  template <class Use>
  awaitable<std::error_code> ReadBody(RequestParser& parser, std::uint64_t limit, Clock::time_point deadline,
                                      bool idle, Use use) {
    parser.AcceptBody();
    std::uint64_t seen = 0;
    bool needRead = in_.Data().empty();
    while (!parser.is_done() && seen < limit) {
      if (needRead) {
        if (std::error_code ec = co_await ReadSome(idle ? IdleDeadline() : deadline)) co_return ec;
      }
      boost::system::error_code ec;
      parser.ClearPieces();
      std::size_t used = parser.Put(in_.Data(), ec);
      for (std::string_view piece : parser.Pieces()) seen += piece.size();
      bool go = parser.Pieces().empty() || co_await use(parser.Pieces());
      in_.Consume(used);
      if (!go) co_return std::error_code();
      if (ec && ec != bhttp::error::need_more) co_return std::error_code(ec);
      needRead = ec == bhttp::error::need_more || in_.Data().empty();
    }
    co_return std::error_code();
  }

  // Streams the body into the handler's consumer on a blocking worker, and
  // puts the consumer's reply into the response. False when the body was not
  // read to its end (the connection then closes after the reply).
  awaitable<bool> FeedBody(RequestParser& parser, Response& response) {
    BodyConsumer& consumer = *response.consumer;
    const Request& req = parser.Head();
    std::error_code failure;
    if (req.version >= 11 && EqualsIgnoreCase(req.HeaderValue("Expect"), "100-continue") && !parser.is_done()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      std::vector<asio::const_buffer> out{asio::buffer(kContinue)};
      failure = co_await WriteAll(std::move(out));
    }
    bool wanted = true;
    if (!failure) {
      failure = co_await ReadBody(parser, UINT64_MAX, {}, true,
                                  [&](const std::vector<std::string_view>& pieces) -> awaitable<bool> {
                                    wanted = co_await OnPool([&] {
                                      for (std::string_view piece : pieces) {
                                        if (!consumer.Consume(piece)) return false;
                                      }
                                      return true;
                                    });
                                    co_return wanted;
                                  });
    }
    // A failure after the consumer stopped reading is none of its business.
    std::error_code told = wanted ? failure : std::error_code();
    response.reply = co_await OnPool([&] { return consumer.Finish(told); });
    co_return wanted && !failure && parser.is_done();
  }

  // Reads and drops a body nobody wants; false when it is too large to keep
  // the connection, or the client went away.
  awaitable<bool> DrainBody(RequestParser& parser) {
    std::error_code ec =
        co_await ReadBody(parser, kDrainLimit, {}, true, [](const auto&) -> awaitable<bool> { co_return true; });
    co_return !ec && parser.is_done();
  }

  // Sends the reply; false when the connection cannot go on. A body whose
  // end only the close can tell turns keepAlive off.
  awaitable<bool> Write(const Request& req, Reply& reply, bool& keepAlive) {
    std::optional<FileSend> notStarted;
    co_return co_await Write(req, reply, keepAlive, notStarted);
  }

  awaitable<bool> Write(const Request& req, Reply& reply, bool& keepAlive, std::optional<FileSend>& file) {
    const bool head = req.method == "HEAD";
    if (reply.file || file) co_return co_await WriteFile(req, reply, keepAlive, file);
    if (reply.source) co_return co_await WriteSource(req, reply, keepAlive, head);
    std::string_view body = reply.Body();
    std::string header = SerializeHead(req, reply, keepAlive, Framing::Length, body.size());
    std::vector<asio::const_buffer> out{asio::buffer(header), asio::buffer(body.data(), head ? 0 : body.size())};
    std::error_code ec = co_await WriteAll(std::move(out));
    co_return !ec;
  }

  // Sends as much of the head and the file body as the socket takes, on a
  // blocking worker (reading the file may wait on the disk). Returns 0 when
  // it is all sent or the socket is full, else the failure as -errno.
  static int SendFileTurn(SocketHandle socket, FileBody& file, FileProgress& p, bool withBody) {
    std::uint64_t turn = 0;
    while (p.headSent < p.head.size()) {
      bool more = withBody && file.Size() > 0;
      long long n = SendSome(socket, std::string_view(p.head).substr(p.headSent), more);
      if (n == -EAGAIN) return 0;
      if (n < 0) return static_cast<int>(n);
      p.headSent += static_cast<std::size_t>(n);
    }
    if (!withBody) {
      p.done = true;
      return 0;
    }
    while (p.piece < file.pieces.size()) {
      const FileBody::Piece& piece = file.pieces[p.piece];
      const bool last = p.piece + 1 == file.pieces.size();
      while (p.textSent < piece.text.size()) {
        long long n = SendSome(socket, std::string_view(piece.text).substr(p.textSent), piece.length > 0 || !last);
        if (n == -EAGAIN) return 0;
        if (n < 0) return static_cast<int>(n);
        p.textSent += static_cast<std::size_t>(n);
        p.sent += static_cast<std::uint64_t>(n);
      }
      while (p.rangeSent < piece.length) {
        if (turn >= kFileTurn) return 0;
        std::uint64_t offset = piece.offset + p.rangeSent;
        auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(piece.length - p.rangeSent, 1u << 30));
        long long n = SendFileSome(socket, file.file.Native(), &offset, chunk);
        if (n == -EAGAIN) return 0;
        if (n < 0) return static_cast<int>(n);
        if (n == 0) return -ENODATA;  // the file got shorter while it was sent
        p.rangeSent += static_cast<std::uint64_t>(n);
        p.sent += static_cast<std::uint64_t>(n);
        turn += static_cast<std::uint64_t>(n);
      }
      ++p.piece;
      p.textSent = 0;
      p.rangeSent = 0;
    }
    p.done = true;
    return 0;
  }

  // One turn of sending a file reply, on a blocking worker; when the reply
  // is over (sent, or failed) also tells its done callback and closes the
  // file there, where that may wait on the disk. failure: what ended it from
  // the network side, if anything did.
  void FileTurn(Reply& reply, FileSend& send, std::error_code failure = {}) {
    FileBody& file = *reply.file;
    if (!failure) send.err = SendFileTurn(NativeSocket(), file, send.progress, !send.head);
    if (!failure && send.err < 0 && send.err != -ENODATA) {
      failure = std::error_code(-send.err, std::generic_category());
    }
    if (!failure && send.err == 0 && !send.progress.done) return;  // more to send
    const bool whole = send.progress.done && !failure;
    const std::uint64_t sent = send.head ? (whole ? file.Size() : 0) : send.progress.sent;
    if (file.done) file.done(sent, failure);
    reply.file.reset();
    send.closed = true;
  }

  // Starts a file reply where the handler ran: the head and the first bytes
  // go out before the worker hands back, which saves a round trip for every
  // download that fits into the socket at once.
  void StartFile(const Request& req, Reply& reply, bool keepAlive, std::optional<FileSend>& send) {
    send.emplace();
    send->head = req.method == "HEAD";
    send->keepAlive = keepAlive;
    send->progress.head = SerializeHead(req, reply, keepAlive, Framing::Length, reply.file->Size());
    FileTurn(reply, *send);
  }

  awaitable<bool> WriteFile(const Request& req, Reply& reply, bool keepAlive, std::optional<FileSend>& started) {
    if (!started) co_await OnPool([&] { StartFile(req, reply, keepAlive, started); });
    FileSend& send = *started;
    while (!send.closed) {
      // The socket is full (or the worker gave others a turn): wait until it takes more.
      std::error_code wait = co_await WaitReady(tcp::socket::wait_write, IdleDeadline());
      co_await OnPool([&] { FileTurn(reply, send, wait); });
    }
    co_return send.progress.done && send.err == 0;
  }

  // Sends a body made while it is sent: the source runs on a blocking
  // worker, the bytes go out in chunks (or up to the close for HTTP/1.0).
  awaitable<bool> WriteSource(const Request& req, Reply& reply, bool& keepAlive, bool head) {
    BodySource& source = *reply.source;
    const Framing framing = req.version >= 11 ? Framing::Chunked : Framing::Close;
    if (framing == Framing::Close) keepAlive = false;
    std::string header = SerializeHead(req, reply, keepAlive, framing, 0);
    std::vector<asio::const_buffer> headOut{asio::buffer(header)};
    std::error_code failure = co_await WriteAll(std::move(headOut));
    std::uint64_t sent = 0;
    bool finished = head;
    while (!failure && !finished) {
      Result<std::string_view> piece = co_await OnPool([&] { return source.Next(); });
      if (!piece) {
        failure = piece.error().Code() ? piece.error().Code() : std::make_error_code(std::errc::io_error);
        break;
      }
      if (piece->empty()) {
        finished = true;
        if (framing == Framing::Chunked) {
          std::vector<asio::const_buffer> out{asio::buffer(std::string_view("0\r\n\r\n"))};
          failure = co_await WriteAll(std::move(out));
        }
        break;
      }
      if (framing == Framing::Chunked) {
        std::string size = fmt::format("{:x}\r\n", piece->size());
        std::vector<asio::const_buffer> out{asio::buffer(size), asio::buffer(piece->data(), piece->size()),
                                            asio::buffer(std::string_view("\r\n"))};
        failure = co_await WriteAll(std::move(out));
      } else {
        std::vector<asio::const_buffer> out{asio::buffer(piece->data(), piece->size())};
        failure = co_await WriteAll(std::move(out));
      }
      if (!failure) sent += piece->size();
    }
    co_await OnPool([&] { source.Done(sent, failure); });
    // A body cut short cannot be told apart from a whole one but by the close.
    co_return finished && !failure;
  }

  // Half-closes, then reads and drops what the client still sends for a
  // while, so that it receives the reply before the connection goes.
  awaitable<void> CloseGracefully(RequestParser* parser) {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (parser != nullptr && !parser->is_done()) {
      const Clock::time_point deadline = Clock::now() + limits_.lingerTime;
      if (parser->is_header_done()) {
        co_await ReadBody(*parser, kLingerLimit, deadline, false, [](const auto&) -> awaitable<bool> { co_return true; });
      } else {
        std::uint64_t dropped = 0;
        while (dropped < kLingerLimit) {
          in_.Consume(in_.Data().size());
          if (co_await ReadSome(deadline)) break;
          dropped += in_.Data().size();
        }
      }
    }
  }

  awaitable<void> SendAndClose(const Request& req, Reply reply, RequestParser* parser) {
    bool keepAlive = false;
    co_await Write(req, reply, keepAlive);
    co_await CloseGracefully(parser);
  }

  // Serves one request; false when the connection is to close.
  awaitable<bool> Serve() {
    RequestParser parser(limits_.maxHeadBytes);
    betweenRequests_ = in_.Data().empty();
    HeadOutcome outcome = co_await ReadHead(parser);
    betweenRequests_ = false;
    Request& req = parser.Head();
    switch (outcome) {
      case HeadOutcome::Ready:
        break;
      case HeadOutcome::Closed:
        co_return false;
      case HeadOutcome::TooLarge:
        co_await SendAndClose(Request{}, PlainError(431, "Request Header Fields Too Large"), nullptr);
        co_return false;
      case HeadOutcome::Bad:
        co_await SendAndClose(Request{}, PlainError(400, "Bad Request"), nullptr);
        co_return false;
    }
    req.peer = peer_;
    if (!ParseTarget(req)) {
      co_await SendAndClose(req, PlainError(400, "Bad Request"), &parser);
      co_return false;
    }
    bool keepAlive = parser.keep_alive();

    Routed routed = server_.Routes().Route(req);
    Response response;
    std::optional<FileSend> file;
    if (routed.handler == nullptr) {
      response = std::move(routed.reply);
    } else if (routed.work == Work::Disk) {
      const bool keep = keepAlive && !stopping_;
      response = co_await OnPool([&] {
        Response r = (*routed.handler)(req);
        // A download with nothing left to read of the request starts at once.
        if (r.reply.file && !r.consumer && !r.reply.abandon && parser.is_done()) StartFile(req, r.reply, keep, file);
        return r;
      });
    } else {
      response = (*routed.handler)(req);
    }

    if (response.consumer) {
      std::exception_ptr fault;
      try {
        if (!co_await FeedBody(parser, response)) keepAlive = false;
      } catch (...) {
        fault = std::current_exception();
      }
      // The consumer is done, or failed: it may hold files, and removing them
      // waits on the disk, so it goes on a worker.
      co_await OnPool([&] { response.consumer.reset(); });
      if (fault) std::rethrow_exception(fault);
    } else if (!parser.is_done()) {
      if (!co_await DrainBody(parser)) keepAlive = false;
    }
    if (response.reply.abandon) {
      logger::GeneralLog(fmt::format("http: abandoned request {} {} from {}", req.method, req.path, peer_));
      co_return false;
    }
    if (stopping_ && !file) keepAlive = false;
    if (file && !file->keepAlive) keepAlive = false;
    if (!co_await Write(req, response.reply, keepAlive, file)) co_return false;
    if (response.reply.source) {
      // Closing a source's files may wait on the disk.
      co_await OnPool([&] { response.reply.source.reset(); });
    }
    if (!keepAlive) {
      co_await CloseGracefully(&parser);
      co_return false;
    }
    co_return true;
  }

  SocketHandle NativeSocket() { return static_cast<SocketHandle>(socket_.native_handle()); }

  tcp::socket socket_;
  Server& server_;
  const ServerLimits& limits_;
  asio::steady_timer watchdog_;
  ReadBuffer in_;
  std::string peer_;

  bool watchdogArmed_ = false;
  bool waiting_ = false;          // a wait on the client is in progress
  bool waitingToWrite_ = false;   // for the socket to take more
  long long unsent_ = -1;         // its send queue when last seen
  Clock::time_point deadline_{};  // when that wait times out
  bool betweenRequests_ = true;   // waiting for a request of which no byte has come
  bool timedOut_ = false;
  bool stopping_ = false;  // the orderly stop began: no keep-alive
  bool cut_ = false;       // the connection ends now
  bool ended_ = false;
};

awaitable<void> Session::Run() {
  peer_ = PeerText(socket_);
  boost::system::error_code ec;
  socket_.non_blocking(true, ec);
  socket_.set_option(tcp::no_delay(true), ec);
  std::exception_ptr fault;
  try {
    while (co_await Serve()) {
    }
  } catch (...) {
    fault = std::current_exception();
  }
  ended_ = true;
  watchdog_.cancel();
  in_.Release();
  socket_.close(ec);
  if (fault) std::rethrow_exception(fault);
}

Result<void> Server::Listen(const tcp::endpoint& endpoint, const std::string& address) {
  boost::system::error_code ec;
  auto fail = [&](std::string_view op) {
    return Error(fmt::format("listen tcp {}: {}: {}", address, op, ec.message()), ec);
  };
  tcp::endpoint ep = endpoint;
  acceptor_.open(ep.protocol(), ec);
  if (ec && ep.address().is_v6() && ep.address().is_unspecified()) {
    ep = tcp::endpoint(tcp::v4(), ep.port());  // no IPv6 on this host
    acceptor_.open(ep.protocol(), ec);
  }
  if (ec) return fail("socket");
  if (ep.address().is_v6()) acceptor_.set_option(asio::ip::v6_only(false), ec);
  AllowRebind(static_cast<SocketHandle>(acceptor_.native_handle()));
  acceptor_.bind(ep, ec);
  if (ec) return fail("bind");
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  return {};
}

void Server::Start() {
  asio::co_spawn(control_, AcceptLoop(), asio::detached);
  WaitForSignal();
}

awaitable<void> Server::AcceptLoop() {
  Clock::time_point lastReport{};
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(ioc_), kTuple);
    if (Stopping() || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: the connection waits in the
      // backlog; try again shortly, and say so at most once a second.
      if (Clock::now() - lastReport >= std::chrono::seconds(1)) {
        lastReport = Clock::now();
        logger::GeneralLog(fmt::format("http: Accept error: {}; retrying in {}ms", ec.message(),
                                       IsOutOfDescriptors(ec) ? kAcceptBackoff.count() : 10));
      }
      asio::steady_timer pause(control_, IsOutOfDescriptors(ec) ? kAcceptBackoff : std::chrono::milliseconds(10));
      co_await pause.async_wait(kTuple);
      continue;
    }
    auto session = std::make_shared<Session>(std::move(socket), *this);
    Enter(session);
    // The completion handler owns the session until it has ended.
    asio::co_spawn(session->Executor(), session->Run(), [this, session](std::exception_ptr e) {
      if (e) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          logger::GeneralLog(fmt::format("http: panic serving connection: {}", ex.what()));
        } catch (...) {
          logger::GeneralLog("http: panic serving connection");
        }
      }
      Leave(session.get());
    });
  }
}

void Server::Enter(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(sessionsMutex_);
  sessions_.emplace(session.get(), session);
  peakSinceTrim_ = std::max(peakSinceTrim_, sessions_.size());
}

void Server::Leave(Session* session) {
  bool last = false;
  bool trim = false;
  {
    std::lock_guard lock(sessionsMutex_);
    sessions_.erase(session);
    last = sessions_.empty();
    // Many connections have ended since the memory was last handed back.
    if (peakSinceTrim_ >= sessions_.size() + kTrimAfter) {
      trim = true;
      peakSinceTrim_ = sessions_.size();
    }
  }
  if (trim) asio::post(pool_, [] { platform::ReleaseFreeMemory(); });
  if (last && Stopping()) asio::post(control_, [this] { EndStop(); });
}

void Server::WaitForSignal() {
  stopRequests_.AsyncWait([this](boost::system::error_code ec, std::string request) {
    if (ec) return;  // the stop is over
    if (!Stopping()) {
      BeginStop(request);
    } else if (!cutting_) {
      cutting_ = true;
      NotifyAll(true);
    }
    WaitForSignal();
  });
}

void Server::BeginStop(const std::string& request) {
  stopping_.store(true, std::memory_order_release);
  logger::Info("Stopping server", {{"signal", request}});
  boost::system::error_code ec;
  acceptor_.close(ec);
  if (onStop_) onStop_();
  NotifyAll(false);
  grace_.expires_after(limits_.stopGrace);
  grace_.async_wait([this](boost::system::error_code ec) {
    if (ec || cutting_) return;
    cutting_ = true;
    NotifyAll(true);
  });
  // Nothing open: the stop is over at once.
  std::lock_guard lock(sessionsMutex_);
  if (sessions_.empty()) asio::post(control_, [this] { EndStop(); });
}

void Server::NotifyAll(bool cut) {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(sessionsMutex_);
    for (auto& [raw, weak] : sessions_) {
      if (auto s = weak.lock()) open.push_back(std::move(s));
    }
  }
  for (auto& s : open) {
    asio::post(s->Executor(), [s, cut] { s->Stop(cut); });
  }
}

void Server::EndStop() {
  {
    std::lock_guard lock(sessionsMutex_);
    if (!sessions_.empty()) return;
  }
  grace_.cancel();
  stopRequests_.Cancel();
}

Result<tcp::endpoint> ResolveListenAddress(asio::io_context& ioc, const std::string& address) {
  auto fail = [&](std::string_view why) { return Error::Plain(fmt::format("listen tcp {}: {}", address, why)); };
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
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
      return fail(fmt::format("address {}: unknown port", address));
    }
    portNumber = std::stoul(port);
    if (portNumber > 65535) return fail(fmt::format("address {}: invalid port", address));
  }
  auto p = static_cast<unsigned short>(portNumber);
  if (host.empty()) return tcp::endpoint(tcp::v6(), p);
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) return tcp::endpoint(literal, p);
  if (host.find(':') != std::string::npos) return fail(fmt::format("address {}: too many colons in address", address));
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(host, port.empty() ? "0" : port, ec);
  if (ec || results.empty()) return fail(fmt::format("lookup {}: {}", host, ec ? ec.message() : "no such host"));
  return results.begin()->endpoint();
}

}  // namespace

Result<void> ListenAndServe(const std::string& address, const Router& router, ServerLimits limits,
                            std::function<void()> onStop) {
  platform::KeepRunningOnWriteFailures();
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  asio::io_context ioc(static_cast<int>(threads));
  auto endpoint = ResolveListenAddress(ioc, address);
  if (!endpoint) return endpoint.error();
  Server server(ioc, router, limits, std::move(onStop));
  if (Result<void> result = server.Listen(*endpoint, address); !result) return result.error();
  server.Start();

  std::vector<std::thread> network;
  for (unsigned i = 1; i < threads; ++i) network.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : network) t.join();
  server.Join();
  return {};
}

}  // namespace sendarbor::http
