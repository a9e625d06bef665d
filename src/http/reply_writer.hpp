#pragma once
// Writing a reply to a client: its head, and a body held in memory or made
// while it is sent (in chunks for HTTP/1.1, up to the close for HTTP/1.0).
// File bodies have a sender of their own (file_sender.hpp).
#include "http/channel.hpp"
#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <string>

namespace sendarbor::http {

// How the reply body is framed: with its length, in chunks (HTTP/1.1 with a
// length not known up front), or up to the close (the same for HTTP/1.0).
enum class Framing { Length, Chunked, Close };

// The reply's head: status line, the reply's headers but the framing ones,
// "Date", the framing ("Content-Length": the reply's own value when it has
// one, else contentLength, and none on a 204; or "Transfer-Encoding:
// chunked"), and "Connection" where keepAlive differs from the version's
// default.
std::string SerializeHead(unsigned version, const Reply& reply, bool keepAlive, Framing framing,
                          std::uint64_t contentLength);

// Writes a reply whose body is in memory (none for HEAD); false when the
// connection cannot go on.
boost::asio::awaitable<bool> WriteMemoryReply(Channel& channel, const Request& req, const Reply& reply,
                                              bool keepAlive);

// Writes a reply whose body reply.source makes on blocking workers of pool;
// false when the body could not be sent whole (its end is then told by the
// close). HTTP/1.0 turns keepAlive off.
boost::asio::awaitable<bool> WriteSourceReply(Channel& channel, boost::asio::thread_pool& pool, const Request& req,
                                              Reply& reply, bool& keepAlive);

}  // namespace sendarbor::http
