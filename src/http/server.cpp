#include "http/server.hpp"

#include "http/send_file.hpp"
#include "logger/general_log.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include <csignal>
#include <ctime>
#include <fmt/format.h>
#include <thread>

namespace sendarbor::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto kTuple = asio::as_tuple(use_awaitable);

// Bytes a request body is read in; the upload handler gets pieces of at most this size.
constexpr std::size_t kBodyBuffer = 256 * 1024;
// A body that a handler does not read is drained up to this size to keep the connection.
constexpr std::uint64_t kDrainLimit = 256 * 1024;
// After an early reply, unread body bytes are read and dropped for this long, so
// the client sees the reply instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(5);
constexpr std::uint64_t kLingerLimit = 64ull * 1024 * 1024;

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
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = buf;
  }
  return text;
}

bool FillRequest(const bhttp::request<bhttp::buffer_body>& msg, const std::string& peer, Request& req) {
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  req.version = msg.version();
  req.peer = peer;
  for (const auto& field : msg) {
    req.headers.push_back(Header{std::string(field.name_string()), std::string(field.value())});
  }
  auto url = boost::urls::parse_origin_form(req.target);
  if (!url) return false;
  req.path = url->path();
  req.query = std::string(url->encoded_query());
  return !req.path.empty();
}

std::string SerializeHead(const Request& req, const Reply& reply, bool keepAlive, std::uint64_t contentLength) {
  std::string head = fmt::format("HTTP/1.{} {} {}\r\n", req.version == 10 ? 0 : 1, reply.status,
                                 StatusText(reply.status));
  for (const Header& h : reply.headers) {
    if (EqualsIgnoreCase(h.name, "Content-Length") || EqualsIgnoreCase(h.name, "Connection")) continue;
    head += h.name;
    head += ": ";
    head += h.value;
    head += "\r\n";
  }
  head += "Date: ";
  head += DateHeader();
  head += "\r\n";
  std::string_view declared = reply.HeaderValue("Content-Length");
  head += "Content-Length: ";
  head += declared.empty() ? std::to_string(contentLength) : std::string(declared);
  head += "\r\n";
  if (!keepAlive) head += "Connection: close\r\n";
  else if (req.version == 10) head += "Connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

class Session {
 public:
  Session(tcp::socket socket, const Router& router, const ServerLimits& limits)
      : stream_(std::move(socket)), router_(router), limits_(limits) {}

  awaitable<void> Run() {
    peer_ = PeerText(stream_.socket());
    for (;;) {
      bhttp::request_parser<bhttp::buffer_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(limits_.maxHeadBytes));
      parser.body_limit(boost::none);
      // Only the head has a deadline; a body in progress is never timed out.
      stream_.expires_after(std::chrono::seconds(limits_.headTimeoutSeconds));
      auto [ec, n] = co_await bhttp::async_read_header(stream_, buffer_, parser, kTuple);
      stream_.expires_never();
      if (ec) {
        co_await RefuseHead(ec);
        co_return;
      }
      Request req;
      if (!FillRequest(parser.get(), peer_, req)) {
        co_await SendAndClose(req, PlainError(400, "Bad Request"));
        co_return;
      }
      bool keepAlive = parser.keep_alive();
      Response response = router_.Dispatch(req);
      if (response.consumer) {
        bool complete = co_await FeedBody(req, parser, response);
        if (!complete) keepAlive = false;
        // An idle connection keeps only a small buffer.
        body_.reset();
        if (buffer_.size() == 0) buffer_.shrink_to_fit();
      } else if (!parser.is_done()) {
        if (!co_await DrainBody(parser)) keepAlive = false;
      }
      if (response.reply.abandon) {
        logger::GeneralLog(fmt::format("http: abandoned request {} {} from {}", req.method, req.path, peer_));
        co_return;
      }
      if (!co_await Write(req, response.reply, keepAlive)) co_return;
      if (!keepAlive) {
        co_await CloseGracefully(!parser.is_done());
        co_return;
      }
    }
  }

 private:
  awaitable<void> RefuseHead(boost::system::error_code ec) {
    Request req;
    if (ec == bhttp::error::header_limit) {
      co_await SendAndClose(req, PlainError(431, "Request Header Fields Too Large"));
    } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
               ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      co_await SendAndClose(req, PlainError(400, "Bad Request"));
    }
  }

  awaitable<void> SendAndClose(const Request& req, const Reply& reply) {
    co_await Write(req, reply, false);
    co_await CloseGracefully(true);
  }

  // Streams the body into the handler's consumer; false when the body was not read to its end.
  awaitable<bool> FeedBody(const Request& req, bhttp::request_parser<bhttp::buffer_body>& parser,
                           Response& response) {
    if (req.version >= 11 && EqualsIgnoreCase(req.HeaderValue("Expect"), "100-continue") && !parser.is_done()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [wec, wn] = co_await asio::async_write(stream_, asio::buffer(kContinue), kTuple);
      if (wec) {
        response.reply = response.consumer->Finish(wec);
        co_return false;
      }
    }
    if (!body_) body_ = std::make_unique<char[]>(kBodyBuffer);
    // Read from the socket in large pieces; the connection buffer otherwise
    // stays as small as the request head.
    buffer_.reserve(kBodyBuffer);
    while (!parser.is_done()) {
      auto& body = parser.get().body();
      body.data = body_.get();
      body.size = kBodyBuffer;
      auto [ec, n] = co_await bhttp::async_read(stream_, buffer_, parser, kTuple);
      if (ec == bhttp::error::need_buffer) ec = {};
      std::size_t got = kBodyBuffer - body.size;
      // Hand over what arrived, also the bytes that came just before a failure.
      bool wanted = got == 0 || response.consumer->Consume(std::string_view(body_.get(), got));
      if (ec) {
        response.reply = response.consumer->Finish(wanted ? std::error_code(ec) : std::error_code());
        co_return false;
      }
      if (!wanted) {
        response.reply = response.consumer->Finish({});
        co_return parser.is_done();
      }
    }
    response.reply = response.consumer->Finish({});
    co_return true;
  }

  // Reads and drops a body nobody wants; false when it is too large to keep the connection.
  awaitable<bool> DrainBody(bhttp::request_parser<bhttp::buffer_body>& parser) {
    char scratch[16384];
    std::uint64_t total = 0;
    while (!parser.is_done() && total < kDrainLimit) {
      auto& body = parser.get().body();
      body.data = scratch;
      body.size = sizeof(scratch);
      auto [ec, n] = co_await bhttp::async_read(stream_, buffer_, parser, kTuple);
      if (ec && ec != bhttp::error::need_buffer) co_return false;
      total += sizeof(scratch) - body.size;
    }
    co_return parser.is_done();
  }

  awaitable<bool> Write(const Request& req, const Reply& reply, bool keepAlive) {
    const bool head = req.method == "HEAD";
    if (reply.file) co_return co_await WriteFile(req, reply, keepAlive, head);
    if (reply.source) co_return co_await WriteSource(req, reply, keepAlive, head);
    std::string_view body = reply.Body();
    std::string header = SerializeHead(req, reply, keepAlive, body.size());
    std::array<asio::const_buffer, 2> buffers{asio::buffer(header), asio::buffer(body.data(), head ? 0 : body.size())};
    auto [ec, n] = co_await asio::async_write(stream_, buffers, kTuple);
    co_return !ec;
  }

  awaitable<bool> WriteFile(const Request& req, const Reply& reply, bool keepAlive, bool head) {
    FileBody& file = *reply.file;
    std::string header = SerializeHead(req, reply, keepAlive, file.size);
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(header), kTuple);
    if (ec) {
      if (file.done) file.done(0, ec);
      co_return false;
    }
    if (head) {
      if (file.done) file.done(file.size, {});
      co_return true;
    }
    auto& socket = stream_.socket();
    boost::system::error_code nbec;
    socket.non_blocking(true, nbec);
    std::uint64_t offset = 0;
    std::error_code failure;
    while (offset < file.size) {
      std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(file.size - offset, 1u << 30));
      long long sent = SendFileSome(socket.native_handle(), file.fd, &offset, chunk);
      if (sent == -EAGAIN || sent == -EINTR) {
        auto [wec] = co_await socket.async_wait(tcp::socket::wait_write, kTuple);
        if (wec) {
          failure = wec;
          break;
        }
        continue;
      }
      if (sent < 0) {
        failure = std::error_code(static_cast<int>(-sent), std::generic_category());
        break;
      }
      if (sent == 0) break;  // the file got shorter while it was sent
    }
    if (file.done) file.done(offset, failure);
    co_return !failure && offset == file.size;
  }

  // Sends a body made while it is sent, piece by piece as the source gives
  // it: chunked for HTTP/1.1; for HTTP/1.0 without a length, the close
  // marking its end. False when the connection is to be closed.
  awaitable<bool> WriteSource(const Request& req, const Reply& reply, bool keepAlive, bool head) {
    BodySource& source = *reply.source;
    const bool chunked = req.version >= 11;
    if (!chunked) keepAlive = false;
    std::string header = fmt::format("HTTP/1.{} {} {}\r\n", chunked ? 1 : 0, reply.status, StatusText(reply.status));
    for (const Header& h : reply.headers) {
      if (EqualsIgnoreCase(h.name, "Content-Length") || EqualsIgnoreCase(h.name, "Connection") ||
          EqualsIgnoreCase(h.name, "Transfer-Encoding")) {
        continue;
      }
      header += fmt::format("{}: {}\r\n", h.name, h.value);
    }
    header += fmt::format("Date: {}\r\n", DateHeader());
    if (chunked) header += "Transfer-Encoding: chunked\r\n";
    if (!keepAlive) header += "Connection: close\r\n";
    header += "\r\n";
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(header), kTuple);
    if (ec || head) {
      source.Done(0, ec);
      co_return !ec && chunked;
    }
    std::uint64_t sent = 0;
    std::error_code failure;
    for (;;) {
      // TODO(lead): run on the blocking pool
      Result<std::string_view> piece = source.Next();
      if (!piece) {
        failure = piece.error().Code() ? piece.error().Code() : std::make_error_code(std::errc::io_error);
        break;
      }
      if (piece->empty()) {
        if (chunked) {
          auto [lec, ln] = co_await asio::async_write(stream_, asio::buffer("0\r\n\r\n", 5), kTuple);
          if (lec) failure = lec;
        }
        break;
      }
      std::string size = fmt::format("{:x}\r\n", piece->size());
      std::array<asio::const_buffer, 3> buffers{asio::buffer(size), asio::buffer(piece->data(), piece->size()),
                                                asio::buffer("\r\n", 2)};
      auto [wec, wn] = chunked ? co_await asio::async_write(stream_, buffers, kTuple)
                               : co_await asio::async_write(stream_, asio::buffer(piece->data(), piece->size()), kTuple);
      if (wec) {
        failure = wec;
        break;
      }
      sent += piece->size();
    }
    source.Done(sent, failure);
    if (!chunked) {
      boost::system::error_code sec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, sec);
    }
    co_return !failure && chunked;
  }

  // Half-closes, then reads and drops what the client still sends for a while,
  // so that it receives the reply before the connection goes.
  awaitable<void> CloseGracefully(bool unreadInput) {
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (unreadInput) {
      char scratch[16384];
      std::uint64_t total = 0;
      stream_.expires_after(kLingerTime);
      while (total < kLingerLimit) {
        auto [rec, n] = co_await stream_.async_read_some(asio::buffer(scratch), kTuple);
        if (rec) break;
        total += n;
      }
    }
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  const Router& router_;
  const ServerLimits& limits_;
  beast::flat_buffer buffer_;
  std::unique_ptr<char[]> body_;
  std::string peer_;
};

awaitable<void> Serve(tcp::socket socket, const Router& router, const ServerLimits& limits) {
  Session session(std::move(socket), router, limits);
  co_await session.Run();
}

awaitable<void> AcceptLoop(tcp::acceptor& acceptor, const Router& router, const ServerLimits& limits) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), kTuple);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      // Too many open files and the like: wait a moment instead of spinning.
      logger::GeneralLog(fmt::format("http: Accept error: {}; retrying", ec.message()));
      asio::steady_timer t(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await t.async_wait(kTuple);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, Serve(std::move(socket), router, limits), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        logger::GeneralLog(fmt::format("http: panic serving connection: {}", ex.what()));
      }
    });
  }
}

Result<tcp::endpoint> ResolveListenAddress(asio::io_context& ioc, const std::string& address) {
  auto fail = [&](std::string_view why) { return Error(fmt::format("listen tcp {}: {}", address, why)); };
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return fail(fmt::format("address {}: missing port in address", address));
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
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

Error OpenAcceptor(tcp::acceptor& acceptor, tcp::endpoint endpoint, const std::string& address) {
  boost::system::error_code ec;
  auto fail = [&](std::string_view op) {
    return Error(fmt::format("listen tcp {}: {}: {}", address, op, ec.message()), ec);
  };
  acceptor.open(endpoint.protocol(), ec);
  if (ec && endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
    endpoint = tcp::endpoint(tcp::v4(), endpoint.port());  // no IPv6 on this host
    acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) return fail("socket");
  if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return fail("bind");
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  return {};
}

}  // namespace

Error ListenAndServe(const std::string& address, const Router& router, ServerLimits limits) {
  // A peer that goes away, or a file-size limit set for the process, must give
  // a write error to the request at hand, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  asio::io_context ioc(static_cast<int>(threads));
  auto endpoint = ResolveListenAddress(ioc, address);
  if (!endpoint) return endpoint.error();
  tcp::acceptor acceptor(ioc);
  if (Error e = OpenAcceptor(acceptor, *endpoint, address)) return e;

  asio::co_spawn(ioc, AcceptLoop(acceptor, router, limits), asio::detached);
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
  return Error("http: Server closed");
}

}  // namespace sendarbor::http
