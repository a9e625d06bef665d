#pragma once
// One connection's TLS session over a non-blocking socket (OpenSSL on the
// socket's descriptor). Each call does what it can without waiting and says
// what the socket must become ready for otherwise, so that the connection
// waits on it the same way, idle-limited, as on a plain socket; OpenSSL's
// own buffers are given back while the connection idles.
#include "http/socket_handle.hpp"
#include "http/tls_context.hpp"

#include <cstddef>
#include <memory>
#include <system_error>

struct ssl_st;

namespace sendarbor::http {

class TlsSession {
 public:
  // What a call achieved.
  struct Step {
    enum class Wait { None, Read, Write };
    std::size_t bytes = 0;      // read or written
    Wait wait = Wait::None;     // nothing moved: wait for this, then call again
    bool closed = false;        // the peer ended the session (read)
    std::error_code failure;    // the session cannot go on
  };

  // settings: the server's current TLS settings; socket: a connected,
  // non-blocking socket. Fails only when OpenSSL cannot make a session.
  static std::unique_ptr<TlsSession> Start(const TlsSettings& settings, SocketHandle socket, std::error_code& failure);
  ~TlsSession();

  Step Handshake();
  Step Read(char* out, std::size_t size);
  Step Write(const char* data, std::size_t size);
  // Whether decrypted bytes, or bytes of a record not yet decrypted, wait in
  // the session: a read then needs no wait on the socket.
  bool HasPending() const;
  // Sends the close notice, without waiting for the peer's.
  void Close();

 private:
  explicit TlsSession(ssl_st* ssl) : ssl_(ssl) {}
  Step Outcome(int result, std::size_t done);

  ssl_st* ssl_;
  // Set after a failure (OpenSSL forbids a close notice then).
  bool broken_ = false;
};

}  // namespace sendarbor::http
