// The HTTP layer hands a body consumer every body byte that arrived, also
// the bytes that came in just before the client went away: an upload cut
// off in the middle of a file must see that it was inside the file ("Cant
// read file bytes"), not that it never got a part.
#include "http/router.hpp"
#include "http/server.hpp"
#include "support/loopback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace sendarbor::http {
namespace {

// What the consumer of one request saw.
struct Seen {
  std::mutex mutex;
  std::condition_variable finished;
  std::string bytes;
  bool done = false;
  std::error_code failure;
};

class RecordingConsumer : public BodyConsumer {
 public:
  explicit RecordingConsumer(Seen& seen) : seen_(seen) {}
  bool Consume(std::string_view bytes) override {
    std::lock_guard lock(seen_.mutex);
    seen_.bytes += bytes;
    return true;
  }
  Reply Finish(std::error_code transportFailure) override {
    std::lock_guard lock(seen_.mutex);
    seen_.failure = transportFailure;
    seen_.done = true;
    seen_.finished.notify_all();
    return PlainError(500, "Server failure, please try again later");
  }

 private:
  Seen& seen_;
};

TEST(ServerBodyTest, BytesBeforeTheClientGoesAwayReachTheConsumer) {
  static Seen seen;
  // The server runs until the process ends, so its router must too.
  static Router* router = new Router();
  router->Handle("POST /upload",
                 [](Request&) -> Response { return std::unique_ptr<BodyConsumer>(new RecordingConsumer(seen)); });
  const int port = testing::FreePort();
  std::thread([port] { ListenAndServe("127.0.0.1:" + std::to_string(port), *router); }).detach();

  testing::LoopbackClient client;
  ASSERT_TRUE(client.Connect(port));
  std::string sent;
  for (int i = 0; i < 30; ++i) sent += "0123456789";
  const std::string request = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20000\r\n\r\n" + sent;
  ASSERT_TRUE(client.Send(request));
  client.Close();  // gone with most of the body unsent

  std::unique_lock lock(seen.mutex);
  ASSERT_TRUE(seen.finished.wait_for(lock, std::chrono::seconds(10), [] { return seen.done; }));
  EXPECT_TRUE(seen.failure);
  EXPECT_EQ(seen.bytes, sent);
}

}  // namespace
}  // namespace sendarbor::http
