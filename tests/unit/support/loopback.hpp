#pragma once
// A plain blocking TCP client on 127.0.0.1 for the tests of the HTTP server.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace sendarbor::testing {

// A port on 127.0.0.1 that nothing listens on at the moment.
int FreePort();

class LoopbackClient {
 public:
  LoopbackClient();
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  // Connects, trying for at most five seconds; false when no server answers.
  bool Connect(int port);
  // Sends every byte; false when the connection fails.
  bool Send(std::string_view bytes);
  // Reads until the server closes the connection, or nothing has come for idle.
  std::string ReadUntilClosed(std::chrono::milliseconds idle = std::chrono::seconds(10));
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sendarbor::testing
