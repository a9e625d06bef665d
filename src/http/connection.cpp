#include "http/connection.hpp"

#include "http/blocking.hpp"
#include "http/file_sender.hpp"
#include "http/reply_writer.hpp"
#include "http/request_parser.hpp"
#include "http/request_target.hpp"
#include "http/tls_redirect.hpp"
#include "logger/general_log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>

#include <fmt/format.h>

#include <optional>

namespace sendarbor::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::awaitable;
using Clock = std::chrono::steady_clock;

// A body that a handler does not read is drained up to this size to keep the connection.
constexpr std::uint64_t kDrainLimit = 256 * 1024;
// At most this much of an unread body is dropped after an early reply.
constexpr std::uint64_t kLingerLimit = 64ull * 1024 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Whether the client waits for "100 Continue" before it sends the body.
bool AwaitsContinue(RequestParser& parser) {
  const Request& req = parser.Head();
  return req.version >= 11 && !parser.is_done() && EqualsIgnoreCase(req.HeaderValue("Expect"), "100-continue");
}

// Destroys, on a blocking worker, whatever of a response may hold files
// (closing or removing them may wait on the disk), on every way out of a
// request, exceptions included.
class DisposeOnPool {
 public:
  DisposeOnPool(asio::thread_pool& pool, Response& response) : pool_(pool), response_(response) {}
  DisposeOnPool(const DisposeOnPool&) = delete;
  DisposeOnPool& operator=(const DisposeOnPool&) = delete;
  ~DisposeOnPool() {
    Response& r = response_;
    if (!r.consumer && !r.reply.file && !r.reply.source) return;
    asio::post(pool_, [consumer = std::move(r.consumer), file = std::move(r.reply.file),
                       source = std::move(r.reply.source)]() mutable {
      consumer.reset();
      source.reset();
      file.reset();
    });
  }

 private:
  asio::thread_pool& pool_;
  Response& response_;
};

enum class HeadOutcome { Ready, Closed, TooLarge, Bad };

awaitable<HeadOutcome> ReadHead(Channel& channel, RequestParser& parser, Clock::time_point deadline) {
  ReadBuffer& in = channel.In();
  bool needRead = in.Data().empty();
  for (;;) {
    if (needRead) {
      if (co_await channel.ReadSome(deadline)) co_return HeadOutcome::Closed;
    }
    boost::system::error_code ec;
    std::size_t used = parser.Put(in.Data(), ec);
    in.Consume(used);
    if (ec == bhttp::error::header_limit) co_return HeadOutcome::TooLarge;
    if (ec && ec != bhttp::error::need_more) co_return HeadOutcome::Bad;
    if (parser.is_header_done()) co_return HeadOutcome::Ready;
    needRead = true;
  }
}

// Parses body bytes that are in the read buffer or arrive, and hands each
// batch to use(pieces) before the bytes are dropped. Ends when the body
// ends, use answers false, limit bytes were seen, or the transfer fails.
// Each read waits until deadline, or (idle) until the idle time-out.
template <class Use>
awaitable<std::error_code> ReadBody(Channel& channel, RequestParser& parser, std::uint64_t limit,
                                    std::optional<Clock::time_point> deadline, Use use) {
  ReadBuffer& in = channel.In();
  parser.AcceptBody();
  std::uint64_t seen = 0;
  bool needRead = in.Data().empty();
  while (!parser.is_done() && seen < limit) {
    if (needRead) {
      if (std::error_code ec = co_await channel.ReadSome(deadline ? *deadline : channel.IdleDeadline())) co_return ec;
    }
    boost::system::error_code ec;
    parser.ClearPieces();
    std::size_t used = parser.Put(in.Data(), ec);
    for (std::string_view piece : parser.Pieces()) seen += piece.size();
    bool go = parser.Pieces().empty() || co_await use(parser.Pieces());
    in.Consume(used);
    if (!go) co_return std::error_code();
    if (ec && ec != bhttp::error::need_more) co_return std::error_code(ec);
    needRead = ec == bhttp::error::need_more || in.Data().empty();
  }
  co_return std::error_code();
}

awaitable<bool> DropPieces(const std::vector<std::string_view>&) { co_return true; }

// Streams the body into the handler's consumer on blocking workers, and puts
// the consumer's reply into the response. False when the body was not read
// to its end (the connection then closes after the reply).
awaitable<bool> FeedBody(Channel& channel, asio::thread_pool& pool, RequestParser& parser, Response& response) {
  BodyConsumer& consumer = *response.consumer;
  std::error_code failure;
  if (AwaitsContinue(parser)) {
    std::vector<asio::const_buffer> out{asio::buffer(kContinue)};
    failure = co_await channel.WriteAll(std::move(out));
  }
  bool wanted = true;
  if (!failure) {
    failure = co_await ReadBody(channel, parser, UINT64_MAX, std::nullopt,
                                [&](const std::vector<std::string_view>& pieces) -> awaitable<bool> {
                                  wanted = co_await RunBlocking(pool, [&] {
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
  response.reply = co_await RunBlocking(pool, [&] { return consumer.Finish(told); });
  co_return wanted && !failure && parser.is_done();
}

// Whether a body nobody wants is read and dropped before the reply, so that
// the connection can serve the next request: not when the client waits for
// "100 Continue" (it would never send it) nor when it says the body is larger
// than the drain takes; those get their reply at once and the connection closes.
bool DrainFirst(RequestParser& parser) {
  if (AwaitsContinue(parser)) return false;
  boost::optional<std::uint64_t> declared = parser.content_length();
  return !declared || *declared <= kDrainLimit;
}

// Reads and drops a body nobody wants; false when it is too large to keep
// the connection, or the client went away.
awaitable<bool> DrainBody(Channel& channel, RequestParser& parser) {
  std::error_code ec = co_await ReadBody(channel, parser, kDrainLimit, std::nullopt, DropPieces);
  co_return !ec && parser.is_done();
}

// Half-closes, then reads and drops what the client still sends for a
// while, so that it receives the reply before the connection goes (a close
// with unread bytes would reset it, and the client could lose the reply).
awaitable<void> CloseGracefully(Channel& channel, RequestParser* parser, Clock::duration linger) {
  channel.ShutdownSend();
  if (parser == nullptr || parser->is_done()) co_return;
  const Clock::time_point deadline = Clock::now() + linger;
  if (parser->is_header_done()) {
    co_await ReadBody(channel, *parser, kLingerLimit, deadline, DropPieces);
    co_return;
  }
  ReadBuffer& in = channel.In();
  std::uint64_t dropped = 0;
  while (dropped < kLingerLimit) {
    in.Consume(in.Data().size());
    if (co_await channel.ReadSome(deadline)) break;
    dropped += in.Data().size();
  }
}

// Sends the reply; false when the connection cannot go on. A body whose end
// only the close can tell turns keepAlive off.
awaitable<bool> WriteReply(Channel& channel, asio::thread_pool& pool, const Request& req, Reply& reply,
                           bool& keepAlive, std::optional<FileSender>& file) {
  if (reply.file || file) co_return co_await SendFileReply(channel, pool, req, reply, keepAlive, file);
  if (reply.source) co_return co_await WriteSourceReply(channel, pool, req, reply, keepAlive);
  co_return co_await WriteMemoryReply(channel, req, reply, keepAlive);
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, const ConnectionContext& context)
    : channel_(std::move(socket), context.buffers, context.limits.idleTimeout,
               context.tls != nullptr ? context.tls->Current() : TlsSettings()),
      context_(context) {}

void Connection::Stop(bool cut) {
  ConnectionState& state = channel_.State();
  state.stopping = true;
  if (cut) state.cut = true;
  if (cut || state.betweenRequests) channel_.Interrupt();
}

void Connection::Start() { Spawn(true); }

void Connection::Spawn(bool fresh) {
  asio::co_spawn(Executor(), Run(fresh), [self = shared_from_this()](std::exception_ptr fault, bool parked) {
    if (parked) {
      self->Park();
    } else {
      self->context_.ended(*self, fault);
    }
  });
}

awaitable<bool> Connection::Run(bool fresh) {
  const ServerLimits& limits = context_.limits;
  ConnectionState& state = channel_.State();
  std::exception_ptr fault;
  try {
    bool open = true;
    if (fresh) {
      channel_.Open();
      // A TLS handshake is part of the first request head's time.
      open = !co_await channel_.Handshake(Clock::now() + limits.headTimeout);
    }
    // After Park the head's time runs from the start of the wait.
    bool resumed = !fresh;
    while (open) {
      if (!resumed) headDeadline_ = Clock::now() + limits.headTimeout;
      resumed = false;
      if (channel_.In().Data().empty()) {
        bool wouldWait = false;
        if (channel_.ReadWithoutWait(wouldWait)) break;
        // Nothing yet: wait outside any coroutine.
        if (wouldWait) co_return true;
        state.betweenRequests = false;  // a byte of the next request is here
      }
      open = co_await Serve();
    }
  } catch (...) {
    fault = std::current_exception();
  }
  channel_.Close();
  if (fault) std::rethrow_exception(fault);
  co_return false;
}

void Connection::Park() {
  channel_.State().betweenRequests = true;
  // The handler keeps the connection, and so the channel, alive.
  channel_.AsyncWaitToRead(headDeadline_, [self = shared_from_this()](std::error_code failure) {
    if (!failure) {
      self->Spawn(false);
      return;
    }
    self->channel_.Close();
    self->context_.ended(*self, nullptr);
  });
}

awaitable<bool> Connection::Serve() {
  const ServerLimits& limits = context_.limits;
  asio::thread_pool& pool = context_.pool;
  ConnectionState& state = channel_.State();
  RequestParser parser(limits.maxHeadBytes);
  HeadOutcome outcome = co_await ReadHead(channel_, parser, headDeadline_);
  Request& req = parser.Head();
  Response response;
  DisposeOnPool dispose(pool, response);
  std::optional<Reply> early;
  switch (outcome) {
    case HeadOutcome::Ready:
      break;
    case HeadOutcome::Closed:
      co_return false;
    case HeadOutcome::TooLarge:
      early = PlainError(431, "Request Header Fields Too Large");
      break;
    case HeadOutcome::Bad:
      early = PlainError(400, "Bad Request");
      break;
  }
  if (early) {
    co_await WriteMemoryReply(channel_, Request{}, *early, false);
    co_await CloseGracefully(channel_, nullptr, limits.lingerTime);
    co_return false;
  }
  req.peer = channel_.Peer();
  req.secure = channel_.Secure();
  if (!AcceptTarget(req)) {
    co_await WriteMemoryReply(channel_, req, PlainError(400, "Bad Request"), false);
    co_await CloseGracefully(channel_, &parser, limits.lingerTime);
    co_return false;
  }
  bool keepAlive = parser.keep_alive();

  Routed routed;
  if (context_.redirectToTlsPort.empty()) {
    routed = context_.router.Route(req);
  } else {
    routed.reply = RedirectToTls(req, context_.redirectToTlsPort);
  }
  std::optional<FileSender> file;
  std::optional<Response> cached;
  if (routed.handler == nullptr) {
    response = std::move(routed.reply);
  } else if (routed.work == Work::Disk && routed.cached != nullptr && parser.is_done() &&
             (cached = (*routed.cached)(req))) {
    // Answered from what the kernel holds in memory, without the hand-over.
    response = std::move(*cached);
  } else if (routed.work == Work::Disk) {
    const bool keep = keepAlive && !state.stopping;
    const SocketHandle socket = channel_.Native();
    const bool secure = channel_.Secure();
    response = co_await RunBlocking(pool, [&] {
      Response r = (*routed.handler)(req);
      // A download with nothing left to read of the request starts at once.
      if (r.reply.file && !r.consumer && !r.reply.abandon && parser.is_done() && !secure) {
        StartFileReply(socket, req, r.reply, keep, file);
      }
      return r;
    });
  } else {
    response = (*routed.handler)(req);
  }

  if (response.consumer) {
    if (!co_await FeedBody(channel_, pool, parser, response)) keepAlive = false;
    // The consumer is done: destroying it may still close files.
    co_await RunBlocking(pool, [&] { response.consumer.reset(); });
  } else if (!parser.is_done()) {
    if (!DrainFirst(parser) || !co_await DrainBody(channel_, parser)) keepAlive = false;
  }
  if (response.reply.abandon) {
    logger::GeneralLog(fmt::format("http: abandoned request {} {} from {}", req.method, req.path, channel_.Peer()));
    co_return false;
  }
  if (response.reply.holdBack.count() > 0 && !file) {
    asio::steady_timer wait(channel_.Executor(), response.reply.holdBack);
    co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (state.stopping && !file) keepAlive = false;
  if (file && !file->KeepAlive()) keepAlive = false;
  if (!co_await WriteReply(channel_, pool, req, response.reply, keepAlive, file)) co_return false;
  if (response.reply.source) {
    // Closing a source's files may wait on the disk.
    co_await RunBlocking(pool, [&] { response.reply.source.reset(); });
  }
  if (!keepAlive) {
    co_await CloseGracefully(channel_, &parser, limits.lingerTime);
    co_return false;
  }
  co_return true;
}

}  // namespace sendarbor::http
