/*
 * Builds reply heads with Beast and writes replies to a Channel. SerializeHead drops the reply's
 * own framing headers, adds Date, the framing and Connection, then drains Beast's serializer up to
 * the end of the head. WriteMemoryReply sends that head and an in-memory body in one gathered
 * write. WriteSourceReply writes the head first, then pulls body pieces from the source on the
 * pool's blocking workers, framing each as a chunk on HTTP/1.1 or sending it raw up to the close
 * on HTTP/1.0, and ends by telling the source's Done how many bytes went out and whether it
 * failed.
 */
#include "http/reply_writer.hpp"

#include "http/blocking.hpp"
#include "text/time_format.hpp"

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>

#include <fmt/format.h>

#include <ctime>

namespace sendarbor::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// "Mon, 02 Jan 2006 15:04:05 GMT", made once a second per thread.
const std::string& DateHeader() {
  // Each thread keeps its own copy and formats the date again only when the second has changed, so
  // no lock is needed.
  thread_local std::time_t last = 0;
  thread_local std::string formatted;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    formatted = text::FormatHttpDate(now);
  }
  return formatted;
}

// SerializeHead sets the length, chunking and Connection itself, so these headers from the reply
// are left out rather than sent alongside its own.
bool IsFramingHeader(std::string_view name) {
  return EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Connection") ||
         EqualsIgnoreCase(name, "Transfer-Encoding");
}

// The zero-size chunk with an empty trailer that ends a chunked body.
constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace

std::string SerializeHead(unsigned version, const Reply& reply, bool keepAlive, Framing framing,
                          std::uint64_t contentLength) {
  bhttp::response<bhttp::empty_body> message;
  // Any version but HTTP/1.0 is answered as HTTP/1.1.
  message.version(version == 10 ? 10 : 11);
  message.result(reply.status);
  message.reason(StatusText(reply.status));
  for (const Header& h : reply.headers) {
    if (!IsFramingHeader(h.name)) message.insert(h.name, h.value);
  }
  message.set(bhttp::field::date, DateHeader());
  // A 204 has no body, and RFC 9110 (8.6) forbids it a length.
  if (framing == Framing::Length && reply.status != 204) {
    // A reply that declares its own length keeps that value; otherwise contentLength is written.
    std::string_view declared = reply.HeaderValue("Content-Length");
    message.set(bhttp::field::content_length, declared.empty() ? std::to_string(contentLength) : declared);
  } else if (framing == Framing::Chunked) {
    message.set(bhttp::field::transfer_encoding, "chunked");
  }
  // HTTP/1.1 keeps the connection by default and HTTP/1.0 closes it, so "close" is written
  // whenever the connection ends, and "keep-alive" only for 1.0.
  if (!keepAlive) {
    message.set(bhttp::field::connection, "close");
  } else if (version == 10) {
    message.set(bhttp::field::connection, "keep-alive");
  }

  // The head alone, as Beast's serializer writes it.
  bhttp::serializer<false, bhttp::empty_body> serializer(message);
  // split(true) makes the serializer stop after the header, so the loop below collects only the
  // head.
  serializer.split(true);
  std::string head;
  boost::system::error_code ec;
  // Each next call hands over buffers that are appended to head and then consumed; the loop ends
  // once the header is done or on an error.
  while (!serializer.is_header_done() && !ec) {
    serializer.next(ec, [&](boost::system::error_code&, const auto& buffers) {
      std::size_t size = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        head.append(static_cast<const char*>(b.data()), b.size());
        size += b.size();
      }
      serializer.consume(size);
    });
  }
  return head;
}

asio::awaitable<bool> WriteMemoryReply(Channel& channel, const Request& req, const Reply& reply, bool keepAlive) {
  std::string_view body = reply.Body();
  std::string head = SerializeHead(req.version, reply, keepAlive, Framing::Length, body.size());
  // For HEAD the head still states the body's length, but the body buffer is zero bytes long.
  const bool headOnly = req.method == "HEAD";
  std::vector<asio::const_buffer> out{asio::buffer(head), asio::buffer(body.data(), headOnly ? 0 : body.size())};
  // Any error from WriteAll means the connection cannot go on.
  co_return !co_await channel.WriteAll(std::move(out));
}

asio::awaitable<bool> WriteSourceReply(Channel& channel, asio::thread_pool& pool, const Request& req, Reply& reply,
                                       bool& keepAlive) {
  BodySource& source = *reply.source;
  // Chunked coding needs HTTP/1.1. For 1.0 the body ends with the close, so keepAlive is cleared
  // before the head is built and the head says "close".
  const Framing framing = req.version >= 11 ? Framing::Chunked : Framing::Close;
  if (framing == Framing::Close) keepAlive = false;
  std::string head = SerializeHead(req.version, reply, keepAlive, framing, 0);
  // Brace lists of buffers are named first: g++ 12 cannot pass them to a co_await call.
  std::vector<asio::const_buffer> headOut{asio::buffer(head)};
  std::error_code failure = co_await channel.WriteAll(std::move(headOut));
  std::uint64_t sent = 0;
  // For HEAD the loop is skipped and nothing is taken from the source, so sent stays 0.
  bool finished = req.method == "HEAD";
  while (!failure && !finished) {
    // Next may wait on the disk, so it runs on the pool; each piece is written before Next is
    // called again.
    Result<std::string_view> piece = co_await RunBlocking(pool, [&] { return source.Next(); });
    if (!piece) {
      // An error without a code becomes io_error, so the loop and Done still see a failure.
      failure = piece.error().Code() ? piece.error().Code() : std::make_error_code(std::errc::io_error);
      break;
    }
    // An empty piece ends the body; on HTTP/1.1 the last chunk is then written.
    if (piece->empty()) {
      finished = true;
      if (framing == Framing::Chunked) {
        std::vector<asio::const_buffer> out{asio::buffer(kLastChunk)};
        failure = co_await channel.WriteAll(std::move(out));
      }
      break;
    }
    if (framing == Framing::Chunked) {
      // The chunk size is written in hex: a 4096-byte piece gets the line "1000\r\n".
      std::string size = fmt::format("{:x}\r\n", piece->size());
      std::vector<asio::const_buffer> out{asio::buffer(size), asio::buffer(piece->data(), piece->size()),
                                          asio::buffer(std::string_view("\r\n"))};
      failure = co_await channel.WriteAll(std::move(out));
    } else {
      std::vector<asio::const_buffer> out{asio::buffer(piece->data(), piece->size())};
      failure = co_await channel.WriteAll(std::move(out));
    }
    // sent counts only the pieces written without error.
    if (!failure) sent += piece->size();
  }
  // Done also runs on the pool, after a failure as well as after a whole body.
  co_await RunBlocking(pool, [&] { source.Done(sent, failure); });
  // A body cut short cannot be told apart from a whole one but by the close.
  co_return finished && !failure;
}

}  // namespace sendarbor::http
