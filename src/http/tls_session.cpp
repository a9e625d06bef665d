/*
 * Drives an OpenSSL server session over a non-blocking socket descriptor. Start makes the SSL
 * object in accept state. Handshake, Read and Write each zero errno, make one OpenSSL call and
 * pass its return to Outcome. Outcome turns that return into a Step: bytes moved, readiness to
 * wait for, an orderly close, or a failure that marks the session broken. Close sends a close
 * notice only after a finished handshake on an unbroken session.
 */
#include "http/tls_session.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>

namespace sendarbor::http {

std::unique_ptr<TlsSession> TlsSession::Start(const TlsSettings& settings, SocketHandle socket,
                                              std::error_code& failure) {
  SSL* ssl = SSL_new(settings.get());
  if (ssl == nullptr || SSL_set_fd(ssl, static_cast<int>(socket)) != 1) {
    // The session is freed here because no TlsSession will own it. The queued OpenSSL errors are
    // cleared so they do not surface in this thread's next OpenSSL call.
    if (ssl != nullptr) SSL_free(ssl);
    ERR_clear_error();
    failure = std::make_error_code(std::errc::not_enough_memory);
    return nullptr;
  }
  SSL_set_accept_state(ssl);
  return std::unique_ptr<TlsSession>(new TlsSession(ssl));
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

TlsSession::Step TlsSession::Outcome(int result, std::size_t done) {
  Step step;
  if (result == 1) {
    step.bytes = done;
    return step;
  }
  // errno is saved before SSL_get_error and ERR_clear_error run, since library calls may change
  // it. The callers zero it first, so a stale value is never reported.
  const int err = errno;
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      step.wait = Step::Wait::Read;
      return step;
    case SSL_ERROR_WANT_WRITE:
      step.wait = Step::Wait::Write;
      return step;
    case SSL_ERROR_ZERO_RETURN:
      step.closed = true;
      return step;
    case SSL_ERROR_SYSCALL:
      broken_ = true;
      ERR_clear_error();
      // The peer went away without a close notice.
      step.failure = err != 0 ? std::error_code(err, std::generic_category())
                              : std::make_error_code(std::errc::connection_reset);
      return step;
    default:
      broken_ = true;
      ERR_clear_error();
      step.failure = std::make_error_code(std::errc::protocol_error);
      return step;
  }
}

TlsSession::Step TlsSession::Handshake() {
  errno = 0;
  return Outcome(SSL_do_handshake(ssl_), 0);
}

TlsSession::Step TlsSession::Read(char* out, std::size_t size) {
  std::size_t got = 0;
  errno = 0;
  const int result = SSL_read_ex(ssl_, out, size, &got);
  return Outcome(result, got);
}

TlsSession::Step TlsSession::Write(const char* data, std::size_t size) {
  std::size_t wrote = 0;
  errno = 0;
  const int result = SSL_write_ex(ssl_, data, size, &wrote);
  return Outcome(result, wrote);
}

bool TlsSession::HasPending() const { return SSL_has_pending(ssl_) == 1; }

void TlsSession::Close() {
  if (broken_ || !SSL_is_init_finished(ssl_)) return;
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

}  // namespace sendarbor::http
