#pragma once
// What the routes that send attachments share: the header that names the
// saved file, and how a transfer that the client broke off is told apart.
#include <string>
#include <string_view>
#include <system_error>

namespace sendarbor::controllers {

// "attachment; filename=<name>", and for a name beyond ASCII also the RFC 6266
// form "; filename*=UTF-8''<percent-encoded name>", so that clients which read
// the raw bytes as Latin-1 still get the right name.
std::string ContentDisposition(std::string_view name);

// Whether a send failed because the client went away: it reset the
// connection, or stopped reading until the idle time-out closed it, or the
// server's orderly stop cut it. None of these is a failure of the server.
bool IsClientGone(std::error_code ec);

}  // namespace sendarbor::controllers
