#include "http/file_sender.hpp"

#include "http/blocking.hpp"
#include "http/reply_writer.hpp"
#include "http/send_file.hpp"
#include "platform/page_cache.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>

namespace sendarbor::http {
namespace {

// A turn sends at most this much of a file before the worker lets others
// have a turn; the connection comes back for the rest.
constexpr std::uint64_t kFileTurn = 64ull * 1024 * 1024;
// A turn from the page cache asks about this much at a time: more than a
// socket takes at once, and a cheap question for the kernel.
constexpr std::uint64_t kCachedWindow = 8ull * 1024 * 1024;

// A worker sending a file from a network file system waits at most this
// long for the client to take more, and keeps the transfer for at most a
// turn's bytes (kFileTurn) and this many socketfuls before it hands it back.
constexpr int kWorkerWaitMs = 2;
constexpr int kWorkerRounds = 64;

namespace asio = boost::asio;

}  // namespace

int FileSender::SendSome(SocketHandle socket, FileBody& file, bool cachedOnly) {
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
      std::uint64_t want = std::min<std::uint64_t>(piece.length - rangeSent_, 1u << 30);
      if (cachedOnly) {
        want = std::min(want, kCachedWindow);
        if (!platform::PagesCached(file.file.Native(), offset, want)) return kWouldWait;
      }
      auto chunk = static_cast<std::size_t>(want);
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

FileSender::Outcome FileSender::Turn(SocketHandle socket, FileBody& file, std::error_code failure, bool cachedOnly) {
  if (!failure) {
    err_ = SendSome(socket, file, cachedOnly);
    if (err_ == kWouldWait) {
      err_ = 0;
      return Outcome::WouldWait;
    }
  }
  if (!failure && err_ < 0 && err_ != -ENODATA) failure = std::error_code(-err_, std::generic_category());
  if (!failure && err_ == 0 && !done_) return Outcome::More;
  const bool whole = done_ && !failure;
  const std::uint64_t sent = headOnly_ ? (whole ? file.Size() : 0) : sent_;
  if (file.done) file.done(sent, failure);
  over_ = true;
  return Outcome::Over;
}

void StartFileReply(SocketHandle socket, const Request& req, Reply& reply, bool keepAlive,
                    std::optional<FileSender>& sender) {
  std::string head = SerializeHead(req.version, reply, keepAlive, Framing::Length, reply.file->Size());
  sender.emplace(std::move(head), req.method == "HEAD", keepAlive);
  if (sender->Turn(socket, *reply.file, {}, false) == FileSender::Outcome::Over) reply.file.reset();
}

namespace {

// The file reply over TLS: the bytes pass through user space, in pieces read
// into one borrowed buffer (so memory stays constant however large the file),
// read on this thread while the page cache holds them and on a worker
// otherwise.
asio::awaitable<bool> SendThroughChannel(Channel& channel, asio::thread_pool& pool, const Request& req, Reply& reply,
                                         bool keepAlive) {
  FileBody& body = *reply.file;
  const bool headOnly = req.method == "HEAD";
  std::string head = SerializeHead(req.version, reply, keepAlive, Framing::Length, body.Size());
  std::vector<asio::const_buffer> headOut{asio::buffer(head)};
  std::error_code failure = co_await channel.WriteAll(std::move(headOut));
  std::uint64_t sent = 0;
  bool shrank = false;  // the file got shorter while it was sent: not whole, yet no failure
  BufferPool& buffers = channel.Buffers();
  std::unique_ptr<char[]> buffer;
  for (std::size_t i = 0; !headOnly && !failure && !shrank && i < body.pieces.size(); ++i) {
    const FileBody::Piece& piece = body.pieces[i];
    std::vector<asio::const_buffer> text{asio::buffer(piece.text)};
    failure = co_await channel.WriteAll(std::move(text));
    if (!failure) sent += piece.text.size();
    for (std::uint64_t done = 0; !failure && !shrank && done < piece.length;) {
      if (!buffer) buffer = buffers.Take();
      const std::uint64_t offset = piece.offset + done;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.length - done, buffers.Size()));
      auto read = [&] { return ReadFileAt(body.file.Native(), offset, buffer.get(), want); };
      long long got = platform::PagesCached(body.file.Native(), offset, want) ? read() : co_await RunBlocking(pool, read);
      if (got < 0) failure = std::error_code(static_cast<int>(-got), std::generic_category());
      if (got <= 0) {
        shrank = got == 0;
        break;
      }
      std::vector<asio::const_buffer> out{asio::buffer(buffer.get(), static_cast<std::size_t>(got))};
      failure = co_await channel.WriteAll(std::move(out));
      if (!failure) {
        done += static_cast<std::uint64_t>(got);
        sent += static_cast<std::uint64_t>(got);
      }
    }
  }
  if (buffer) buffers.Give(std::move(buffer));
  const bool whole = !failure && !shrank;
  if (body.done) body.done(headOnly ? (whole ? body.Size() : 0) : sent, failure);
  asio::post(pool, [file = std::move(reply.file)] {});
  co_return whole;
}

}  // namespace

asio::awaitable<bool> SendFileReply(Channel& channel, asio::thread_pool& pool, const Request& req, Reply& reply,
                                    bool keepAlive, std::optional<FileSender>& sender) {
  if (channel.Secure()) co_return co_await SendThroughChannel(channel, pool, req, reply, keepAlive);
  using Outcome = FileSender::Outcome;
  // On a worker; a reply over there closes its file there too. A file whose
  // reads may wait on another machine or process (a network or FUSE file
  // system) stays with the worker while the client takes each socketful
  // within a moment: handing every socketful back to the network thread and
  // over again costs two thread wake-ups, and on a machine busy with the
  // file system's own daemons each waits behind them.
  auto turnOnWorker = [&](std::error_code failure) {
    return RunBlocking(pool, [&, failure] {
      const std::uint64_t before = sender->Sent();
      Outcome outcome = sender->Turn(channel.Native(), *reply.file, failure, false);
      for (int round = 0; outcome == Outcome::More && !reply.file->closesAtOnce && round < kWorkerRounds &&
                          sender->Sent() - before < kFileTurn && WaitWritable(channel.Native(), kWorkerWaitMs);
           ++round) {
        outcome = sender->Turn(channel.Native(), *reply.file, {}, false);
      }
      if (outcome == Outcome::Over) reply.file.reset();
      return outcome;
    });
  };
  Outcome outcome = Outcome::More;
  if (!sender) {
    std::string head = SerializeHead(req.version, reply, keepAlive, Framing::Length, reply.file->Size());
    sender.emplace(std::move(head), req.method == "HEAD", keepAlive);
    outcome = sender->Turn(channel.Native(), *reply.file, {}, true);
    if (outcome == Outcome::WouldWait) outcome = co_await turnOnWorker({});
  } else if (sender->Over()) {
    outcome = Outcome::Over;
  }
  while (outcome != Outcome::Over) {
    // The socket is full (or a turn's share went out): wait until it takes more.
    std::error_code wait = co_await channel.WaitReady(asio::ip::tcp::socket::wait_write, channel.IdleDeadline());
    outcome = sender->Turn(channel.Native(), *reply.file, wait, true);
    if (outcome == Outcome::WouldWait) outcome = co_await turnOnWorker({});
  }
  // A reply that ended on this thread closes its file here when that returns
  // at once, else on a worker.
  if (reply.file && reply.file->closesAtOnce) reply.file.reset();
  if (reply.file) asio::post(pool, [file = std::move(reply.file)] {});
  co_return sender->Whole();
}

}  // namespace sendarbor::http
