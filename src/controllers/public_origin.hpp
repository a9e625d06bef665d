#pragma once
// The scheme and host under which a client reached the server, for the
// absolute addresses that replies give it. Behind a reverse proxy the
// client's view is what the proxy says (X-Forwarded-Proto and
// X-Forwarded-Host), but only a proxy named in TRUSTED_PROXIES is believed:
// anyone else could make the server hand out addresses of their choosing.
#include "common/error.hpp"
#include "http/message.hpp"

#include <string>

namespace sendarbor::controllers {

// "http://host[:port]" or "https://..." for the request: https when it came
// over TLS; the host of an absolute-form target, else the Host header. When
// the peer is one of TRUSTED_PROXIES, the first element of
// X-Forwarded-Proto ("http" or "https") and of X-Forwarded-Host replace
// them where present and well-formed. A host that is missing or not a
// plain host and port (HTTP/1.0 without Host) gives the address the server
// listens on, "localhost" for every address.
std::string PublicOrigin(const http::Request& r);

// Checks TRUSTED_PROXIES: a comma-separated list of IPv4 and IPv6 addresses
// (spaces around the commas allowed, empty: none); fails naming the first
// element that is not an address.
Result<void> CheckTrustedProxies();

}  // namespace sendarbor::controllers
