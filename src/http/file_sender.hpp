#pragma once
// Sends a reply whose body is an open file (http::FileBody): the head, then
// each piece's text and byte range, the file bytes straight from the file to
// the socket where the system can (sendfile). Reading the file may wait on
// the disk, so the sending runs in turns on a blocking worker; between
// turns the connection waits, idle-limited, until the socket takes more.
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

  // One turn, on a blocking worker: sends as much as the socket takes, at
  // most a turn's share of the file. When the reply is over (sent, or
  // failed, or ended by failure from the network side) it tells the body's
  // done callback and closes the file there (file is reset), where closing
  // may wait on the disk.
  void Turn(SocketHandle socket, std::unique_ptr<FileBody>& file, std::error_code failure = {});

  // The reply is over and the file closed.
  bool Closed() const { return closed_; }
  // Every byte went out.
  bool Whole() const { return done_ && err_ == 0; }
  bool KeepAlive() const { return keepAlive_; }

 private:
  // Sends what the socket takes; 0 when all is sent or the socket is full,
  // else the failure as -errno.
  int SendSome(SocketHandle socket, FileBody& file);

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
  bool closed_ = false;
};

// Starts a file reply where a blocking worker is already running (the
// handler's): the head and the first bytes go out before the worker hands
// back, which saves a round trip for a file that fits the socket at once.
void StartFileReply(SocketHandle socket, const Request& req, Reply& reply, bool keepAlive,
                    std::optional<FileSender>& sender);

// Sends the file reply, starting it unless StartFileReply did; false when it
// did not go out whole.
boost::asio::awaitable<bool> SendFileReply(Channel& channel, boost::asio::thread_pool& pool, const Request& req,
                                           Reply& reply, bool keepAlive, std::optional<FileSender>& sender);

}  // namespace sendarbor::http
