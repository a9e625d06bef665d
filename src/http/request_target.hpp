#pragma once
// What a request head must satisfy beyond its syntax before it is routed:
// a target in origin form ("/path?query") or absolute form
// ("http://host/path?query", what proxies send), and, for HTTP/1.1, exactly
// one "Host" header.
#include "http/message.hpp"

namespace sendarbor::http {

// Fills in req.path and req.query from req.target, and req.authority from an
// absolute-form target; false (answered 400) for a target in neither form,
// an absolute one whose scheme is not http or https, and an HTTP/1.1
// request without a "Host" header or with more than one.
bool AcceptTarget(Request& req);

}  // namespace sendarbor::http
