// A reply body made while it is sent (BodySource) goes out chunked for
// HTTP/1.1 and up to the close for HTTP/1.0; a source that fails part-way
// leaves the body without its last chunk, so that the client can tell.
#include "http/router.hpp"
#include "http/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sendarbor::http {
namespace {

// How the server ended a source.
struct Ended {
  // Shared between the server thread, which writes it in Done, and the test thread, which waits on
  // it, so every access holds the mutex.
  std::mutex mutex;
  std::condition_variable done;
  // How often Done ran, so a test can check that a source is ended exactly once.
  int calls = 0;
  std::uint64_t sent = 0;
  std::error_code failure;
};

// Gives its pieces in order, then fails or ends.
class ListSource : public BodySource {
 public:
  ListSource(std::vector<std::string> pieces, bool fail, Ended& ended)
      : pieces_(std::move(pieces)), fail_(fail), ended_(ended) {}
  // Each call gives the next piece. After the last piece it gives io_error when set to fail, and
  // otherwise an empty view, after which the tests expect the body to end.
  Result<std::string_view> Next() override {
    if (next_ < pieces_.size()) return std::string_view(pieces_[next_++]);
    if (fail_) return Error("read failed", std::make_error_code(std::errc::io_error));
    return std::string_view();
  }
  // Records the server's report and wakes WaitDone.
  void Done(std::uint64_t sent, std::error_code failure) override {
    std::lock_guard lock(ended_.mutex);
    ++ended_.calls;
    ended_.sent = sent;
    ended_.failure = failure;
    ended_.done.notify_all();
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  bool fail_;
  Ended& ended_;
};

// Binding port 0 lets the kernel pick a free loopback port, read back by getsockname; the socket
// is closed so the server can bind it.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

// A connected socket, trying for at most five seconds; -1 when none.
int Connect(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // 100 tries 50 ms apart give the server thread about five seconds to start listening; a fresh
  // socket is made each time, since a failed connect leaves its socket unusable.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return s;
    ::close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Sends the requests and reads until the server closes (at most 10 s idle).
std::string Exchange(int port, const std::string& requests) {
  const int s = Connect(port);
  if (s < 0) return "no connection";
  // The receive timeout makes recv return instead of blocking when the server keeps the connection
  // open.
  timeval timeout{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::send(s, requests.data(), requests.size(), 0);
  std::string got;
  char buf[4096];
  // Reads until the server closes (0) or recv fails or times out (below 0).
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(s);
  return got;
}

// Everything after the first blank line, so later replies on the same connection are included.
std::string Body(const std::string& reply) {
  std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

class ServerSourceTest : public ::testing::Test {
 protected:
  // One router and one server, on a detached thread, serve every test in the suite; each handler
  // hands out a ListSource that reports to the shared ended_.
  static void SetUpTestSuite() {
    // The server runs until the process ends, so its router must too.
    router_ = new Router();
    router_->Handle("GET /ok", [](Request&) -> Response {
      Reply reply;
      reply.SetHeader("Content-Type", "application/zip");
      // Two pieces of 3 and 5000 bytes: 5003 in all.
      reply.source = std::make_unique<ListSource>(std::vector<std::string>{"abc", std::string(5000, 'x')}, false,
                                                  ended_);
      return reply;
    });
    router_->Handle("GET /fails", [](Request&) -> Response {
      Reply reply;
      // 3 + 4 = 7 bytes, then a failure.
      reply.source = std::make_unique<ListSource>(std::vector<std::string>{"abc", "defg"}, true, ended_);
      return reply;
    });
    // A plain reply that shows whether a second request on the connection is answered.
    router_->Handle("GET /next", [](Request&) -> Response { return PlainError(404, "next"); });
    port_ = FreePort();
    std::thread([] { ListenAndServe("127.0.0.1:" + std::to_string(port_), *router_); }).detach();
  }

  // ended_ is static, so each test starts from zero.
  void SetUp() override {
    std::lock_guard lock(ended_.mutex);
    ended_.calls = 0;
    ended_.sent = 0;
    ended_.failure = {};
  }

  // Waits until the server has ended the source (at most 10 s).
  void WaitDone() {
    std::unique_lock lock(ended_.mutex);
    // The predicate guards against a wakeup that came before the wait or a spurious one.
    ASSERT_TRUE(ended_.done.wait_for(lock, std::chrono::seconds(10), [] { return ended_.calls > 0; }));
  }

  static inline Router* router_ = nullptr;
  static inline int port_ = 0;
  static inline Ended ended_;
};

TEST_F(ServerSourceTest, Http11SendsChunksAndKeepsTheConnection) {
  const std::string reply = Exchange(port_, "GET /ok HTTP/1.1\r\nHost: x\r\n\r\nGET /next HTTP/1.1\r\nHost: x\r\n"
                                            "Connection: close\r\n\r\n");
  // The head up to and including the CRLF of its last header line.
  const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
  EXPECT_NE(head.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: application/zip\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  // Chunk sizes in hex: 3, then 1388 for 5000; then the zero-length last chunk and an empty
  // trailer.
  const std::string chunks = "3\r\nabc\r\n1388\r\n" + std::string(5000, 'x') + "\r\n0\r\n\r\n";
  ASSERT_TRUE(Body(reply).starts_with(chunks)) << Body(reply).substr(0, 80);
  EXPECT_TRUE(Body(reply).substr(chunks.size()).starts_with("HTTP/1.1 404 Not Found\r\n"))
      << "the next request is answered on the same connection";
  WaitDone();
  EXPECT_EQ(ended_.calls, 1);
  EXPECT_EQ(ended_.sent, 5003u);
  EXPECT_FALSE(ended_.failure);
}

TEST_F(ServerSourceTest, Http10SendsTheBodyUpToTheClose) {
  // Even when asked to keep the connection open, HTTP/1.0 gets Connection: close and a body ending
  // at the close, without chunked framing.
  const std::string reply = Exchange(port_, "GET /ok HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.0 200 OK\r\n")) << reply.substr(0, 80);
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(reply.find("Transfer-Encoding"), std::string::npos);
  EXPECT_EQ(Body(reply), "abc" + std::string(5000, 'x'));
  WaitDone();
  EXPECT_EQ(ended_.sent, 5003u);
}

TEST_F(ServerSourceTest, HeadSendsTheHeadOnly) {
  // HEAD still announces chunked framing but sends no body, and the source is ended with 0 bytes
  // sent and no failure.
  const std::string reply = Exchange(port_, "HEAD /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(reply.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << reply;
  EXPECT_EQ(Body(reply), "");
  WaitDone();
  EXPECT_EQ(ended_.sent, 0u);
  EXPECT_FALSE(ended_.failure);
}

TEST_F(ServerSourceTest, FailingSourceEndsTheConnectionWithoutTheLastChunk) {
  // The second request is pipelined but must get no answer; the body stops after the "defg" chunk,
  // with no zero chunk.
  const std::string reply = Exchange(port_, "GET /fails HTTP/1.1\r\nHost: x\r\n\r\nGET /next HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(Body(reply), "3\r\nabc\r\n4\r\ndefg\r\n") << "no last chunk and no second reply";
  WaitDone();
  EXPECT_EQ(ended_.sent, 7u);
  EXPECT_EQ(ended_.failure, std::errc::io_error);
}

}  // namespace
}  // namespace sendarbor::http
