#pragma once
// The plain-HTTP side of a server that speaks TLS: every request is sent on
// to the same address over HTTPS.
#include "http/message.hpp"

#include <string_view>

namespace sendarbor::http {

// 308 with "Location: https://<host><target>", where host is the request's
// "Host" (or the authority of an absolute-form target) without its port,
// and tlsPort is added unless it is 443. 400 without a host to name.
Reply RedirectToTls(const Request& req, std::string_view tlsPort);

}  // namespace sendarbor::http
