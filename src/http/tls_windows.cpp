// The Windows program is built without a TLS library: settings that ask for
// HTTPS stop the start with a line that says so, and no session is ever made.
#include "http/tls_context.hpp"
#include "http/tls_session.hpp"

namespace sendarbor::http {
namespace {

Error Unavailable() { return Error::Plain("HTTPS is not built into the Windows program: leave TLS_CERT and TLS_KEY empty"); }

}  // namespace

Result<TlsSettings> LoadTlsSettings(const std::string&, const std::string&) { return Unavailable(); }

std::unique_ptr<TlsSession> TlsSession::Start(const TlsSettings&, SocketHandle, std::error_code& failure) {
  failure = std::make_error_code(std::errc::operation_not_supported);
  return nullptr;
}

TlsSession::~TlsSession() = default;

TlsSession::Step TlsSession::Outcome(int, std::size_t) {
  Step step;
  step.failure = std::make_error_code(std::errc::operation_not_supported);
  return step;
}

TlsSession::Step TlsSession::Handshake() { return Outcome(0, 0); }

TlsSession::Step TlsSession::Read(char*, std::size_t) { return Outcome(0, 0); }

TlsSession::Step TlsSession::Write(const char*, std::size_t) { return Outcome(0, 0); }

bool TlsSession::HasPending() const { return false; }

void TlsSession::Close() {}

}  // namespace sendarbor::http
