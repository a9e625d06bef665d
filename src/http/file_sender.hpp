#pragma once
// Sends a reply whose body is an open file (http::FileBody): the head, then
// each piece's text and byte range, the file bytes straight from the file to
// the socket where the system can (sendfile). The sending runs in turns;
// between turns the connection waits, idle-limited, until the socket takes
// more. A turn runs on the network thread while the bytes it sends are in
// the page cache (so reading them waits on no disk), and on a blocking
// worker otherwise.
#include "http/channel.hpp"
#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace sendarbor::http {

class FileSender {
 public:
  // head: the serialized reply head; headOnly: a HEAD request, whose body is
  // not sent; keepAlive: what the head says about the connection.
  FileSender(std::string head, bool headOnly, bool keepAlive)
      : head_(std::move(head)), headOnly_(headOnly), keepAlive_(keepAlive) {}

  enum class Outcome {
    More,       // the socket is full, or the turn's share is sent: wait for room, then turn again
    WouldWait,  // (cachedOnly) the next bytes are not in the page cache: turn on a worker
    Over,       // sent, or failed, and the body's done callback told
  };

  // One turn: sends as much as the socket takes, at most a turn's share of
  // the file; with cachedOnly only bytes the page cache holds (the turn may
  // then run on a network thread). failure: what ended the reply from the
  // network side, if anything did (nothing is sent then). Once the reply is
  // over it tells the body's done callback; the caller closes the file.
  Outcome Turn(SocketHandle socket, FileBody& file, std::error_code failure, bool cachedOnly);

  // The reply is over.
  bool Over() const { return over_; }
  // Body bytes sent so far.
  std::uint64_t Sent() const { return sent_; }
  // Every byte went out.
  bool Whole() const { return done_ && err_ == 0; }
  bool KeepAlive() const { return keepAlive_; }

 private:
  // Sends what the socket takes; 0 when all is sent or the socket is full,
  // kWouldWait when (cachedOnly) the next bytes are not cached, else the
  // failure as -errno.
  static constexpr int kWouldWait = 1;
  int SendSome(SocketHandle socket, FileBody& file, bool cachedOnly);

  std::string head_;
  bool headOnly_;
  bool keepAlive_;
  std::size_t headSent_ = 0;
  std::size_t piece_ = 0;        // the piece being sent
  std::size_t textSent_ = 0;     // of its text
  std::uint64_t rangeSent_ = 0;  // of its byte range
  std::uint64_t sent_ = 0;       // body bytes sent
  bool done_ = false;
  int err_ = 0;  // the failure of the last turn, as -errno
  bool over_ = false;
};

// Starts a file reply where a blocking worker is already running (the
// handler's): the head and the first bytes go out before the worker hands
// back, which saves a round trip for a file that fits the socket at once.
// A reply over at once has its file closed there.
void StartFileReply(SocketHandle socket, const Request& req, Reply& reply, bool keepAlive,
                    std::optional<FileSender>& sender);

// Sends the file reply, starting it unless StartFileReply did, and closes
// its file on a blocking worker; false when it did not go out whole. Over
// TLS the bytes go through the channel instead (StartFileReply is for plain
// connections only).
boost::asio::awaitable<bool> SendFileReply(Channel& channel, boost::asio::thread_pool& pool, const Request& req,
                                           Reply& reply, bool keepAlive, std::optional<FileSender>& sender);

}  // namespace sendarbor::http
