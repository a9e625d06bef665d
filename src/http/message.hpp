#pragma once
// The request view and the reply that handlers work with. Neither knows
// about sockets: the server fills a Request from the wire and sends a Reply.
#include "common/error.hpp"
#include "platform/fs.hpp"
#include "text/ascii.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace sendarbor::http {

struct Header {
  std::string name;
  std::string value;
};

// Case-insensitive comparison of header and parameter names (ASCII only).
using text::EqualsIgnoreCase;

class Request {
 public:
  std::string method;  // "GET", "HEAD", "POST", ...
  std::string target;  // the request target as received
  std::string path;    // the percent-decoded path of the target
  std::string query;   // the raw query, without "?"
  std::string authority;  // host and port of an absolute-form target, else empty
  bool secure = false;    // it came over TLS
  unsigned version = 11;  // 10 or 11
  std::vector<Header> headers;
  std::string peer;  // "host:port" of the client

  // The first value of a header, or the empty text.
  std::string_view HeaderValue(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The body's declared length (Content-Length), or nothing.
  std::optional<std::uint64_t> ContentLength() const;

  // The first value of a query parameter, percent-decoded with "+" read as a
  // space; the empty text when absent or malformed.
  std::string Query(std::string_view name) const;
  // Whether the query names the parameter, with or without a value.
  bool HasQuery(std::string_view name) const;

  // Per-request values.
  void SetValue(std::string key, std::string value);
  const std::string* Value(std::string_view key) const;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// An open file that the server sends as the reply body, whole or in parts:
// the body is the pieces in order, each a text followed by a byte range of
// the file. The server calls done with the number of body bytes sent and the
// failure that stopped it, if any.
struct FileBody {
  struct Piece {
    std::string text;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  platform::File file;  // closed when the FileBody is destroyed
  std::vector<Piece> pieces;
  // Closing file returns at once (platform::ClosesAtOnce): the network
  // thread that sent it closes it, instead of a blocking worker.
  bool closesAtOnce = false;
  std::function<void(std::uint64_t sent, std::error_code failure)> done;

  // The whole body's length.
  std::uint64_t Size() const;
};

// A reply body made while it is sent, whose length is not known up front (a
// folder as a zip). The server calls Next on a blocking worker, never on a
// network thread, until it gives the empty piece, and sends each piece as it
// comes (chunked for HTTP/1.1, up to the close for HTTP/1.0). A piece stays
// valid until the next call. Done is called once, on a blocking worker, with
// the body bytes sent and the failure that stopped the sending, if any (a
// failure of Next, the client going away, an idle time-out).
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual Result<std::string_view> Next() = 0;
  virtual void Done(std::uint64_t sent, std::error_code failure) = 0;
};

class Reply {
 public:
  unsigned status = 200;
  std::vector<Header> headers;
  // The body: owned text, or bytes that live as long as the program (the
  // compiled-in files), or an open file, or a source that makes it while it
  // is sent. At most one is used, in that order.
  std::string body;
  std::string_view staticBody;
  std::unique_ptr<FileBody> file;
  std::unique_ptr<BodySource> source;
  // Abandon the request: send nothing and close the connection.
  bool abandon = false;
  // Send the reply only after this long (a client that keeps guessing
  // passwords waits); the connection waits without holding a thread.
  std::chrono::milliseconds holdBack{0};

  // Replaces every earlier value of the header.
  void SetHeader(std::string_view name, std::string_view value);
  void AddHeader(std::string_view name, std::string_view value);
  std::string_view HeaderValue(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  void RemoveHeader(std::string_view name);
  std::string_view Body() const { return body.empty() ? staticBody : std::string_view(body); }
};

// The plain-text error reply: status, "text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", and the message with a line feed.
Reply PlainError(unsigned status, std::string_view message);

// A redirect with "Location"; to a GET also a short HTML body linking to it.
Reply Redirect(const Request& req, unsigned status, std::string_view location);

// The reason phrase of a status code ("Not Found").
std::string_view StatusText(unsigned status);

// Receives a request body piece by piece (uploads). The server calls Consume
// with each piece in order until it returns false or the body ends, then
// Finish once: with no failure after the whole body or an early stop, with
// the transport failure when the connection broke.
class BodyConsumer {
 public:
  virtual ~BodyConsumer() = default;
  virtual bool Consume(std::string_view bytes) = 0;
  virtual Reply Finish(std::error_code transportFailure) = 0;
};

// What a handler gives back: a reply, or a consumer that reads the body first.
struct Response {
  Reply reply;
  std::unique_ptr<BodyConsumer> consumer;

  Response() = default;
  Response(Reply r) : reply(std::move(r)) {}  // NOLINT: a reply is a response
  Response(std::unique_ptr<BodyConsumer> c) : consumer(std::move(c)) {}  // NOLINT
};

using Handler = std::function<Response(Request&)>;

// A disk route's attempt to answer on the network thread from what the
// kernel holds in memory: the response, or nothing when anything would wait
// (the route's handler then runs on a blocking worker as usual).
using CachedHandler = std::function<std::optional<Response>(Request&)>;

}  // namespace sendarbor::http
