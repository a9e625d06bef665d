#include "http/file_sender.hpp"

#include "http/blocking.hpp"
#include "http/reply_writer.hpp"
#include "http/send_file.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cerrno>

namespace sendarbor::http {
namespace {

// A turn sends at most this much of a file before the worker lets others
// have a turn; the connection comes back for the rest.
constexpr std::uint64_t kFileTurn = 64ull * 1024 * 1024;

}  // namespace

int FileSender::SendSome(SocketHandle socket, FileBody& file) {
  std::uint64_t turn = 0;
  while (headSent_ < head_.size()) {
    bool more = !headOnly_ && file.Size() > 0;
    long long n = http::SendSome(socket, std::string_view(head_).substr(headSent_), more);
    if (n == -EAGAIN) return 0;
    if (n < 0) return static_cast<int>(n);
    headSent_ += static_cast<std::size_t>(n);
  }
  if (headOnly_) {
    done_ = true;
    return 0;
  }
  while (piece_ < file.pieces.size()) {
    const FileBody::Piece& piece = file.pieces[piece_];
    const bool last = piece_ + 1 == file.pieces.size();
    while (textSent_ < piece.text.size()) {
      long long n = http::SendSome(socket, std::string_view(piece.text).substr(textSent_), piece.length > 0 || !last);
      if (n == -EAGAIN) return 0;
      if (n < 0) return static_cast<int>(n);
      textSent_ += static_cast<std::size_t>(n);
      sent_ += static_cast<std::uint64_t>(n);
    }
    while (rangeSent_ < piece.length) {
      if (turn >= kFileTurn) return 0;
      std::uint64_t offset = piece.offset + rangeSent_;
      auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(piece.length - rangeSent_, 1u << 30));
      long long n = SendFileSome(socket, file.file.Native(), &offset, chunk);
      if (n == -EAGAIN) return 0;
      if (n < 0) return static_cast<int>(n);
      if (n == 0) return -ENODATA;  // the file got shorter while it was sent
      rangeSent_ += static_cast<std::uint64_t>(n);
      sent_ += static_cast<std::uint64_t>(n);
      turn += static_cast<std::uint64_t>(n);
    }
    ++piece_;
    textSent_ = 0;
    rangeSent_ = 0;
  }
  done_ = true;
  return 0;
}

void FileSender::Turn(SocketHandle socket, std::unique_ptr<FileBody>& file, std::error_code failure) {
  if (!failure) err_ = SendSome(socket, *file);
  if (!failure && err_ < 0 && err_ != -ENODATA) failure = std::error_code(-err_, std::generic_category());
  if (!failure && err_ == 0 && !done_) return;  // more to send
  const bool whole = done_ && !failure;
  const std::uint64_t sent = headOnly_ ? (whole ? file->Size() : 0) : sent_;
  if (file->done) file->done(sent, failure);
  file.reset();
  closed_ = true;
}

void StartFileReply(SocketHandle socket, const Request& req, Reply& reply, bool keepAlive,
                    std::optional<FileSender>& sender) {
  std::string head = SerializeHead(req.version, reply, keepAlive, Framing::Length, reply.file->Size());
  sender.emplace(std::move(head), req.method == "HEAD", keepAlive);
  sender->Turn(socket, reply.file);
}

boost::asio::awaitable<bool> SendFileReply(Channel& channel, boost::asio::thread_pool& pool, const Request& req,
                                           Reply& reply, bool keepAlive, std::optional<FileSender>& sender) {
  if (!sender) co_await RunBlocking(pool, [&] { StartFileReply(channel.Native(), req, reply, keepAlive, sender); });
  while (!sender->Closed()) {
    // The socket is full (or the worker gave others a turn): wait until it takes more.
    std::error_code wait = co_await channel.WaitReady(boost::asio::ip::tcp::socket::wait_write, channel.IdleDeadline());
    co_await RunBlocking(pool, [&] { sender->Turn(channel.Native(), reply.file, wait); });
  }
  co_return sender->Whole();
}

}  // namespace sendarbor::http
