// Which request targets and "Host" headers a request may come with.
#include "http/request_target.hpp"

#include <gtest/gtest.h>

namespace sendarbor::http {
namespace {

// One row: the target and HTTP version (11 for 1.1, 10 for 1.0), the Host values, whether
// AcceptTarget takes the request, and the path, query and authority it must then leave in the
// request.
struct Case {
  const char* name;
  const char* target;
  unsigned version;
  std::vector<const char*> hosts;
  bool accepted;
  const char* path;
  const char* query;
  const char* authority;
};

TEST(RequestTarget, FormsAndHosts) {
  // Only origin form and http or https absolute form pass. An absolute target keeps its authority
  // apart and routes by its path, "/" when none is written. HTTP/1.1 needs exactly one Host,
  // HTTP/1.0 may have none, and two are refused under either.
  const Case cases[] = {
      {"origin form", "/files?folder=a", 11, {"h"}, true, "/files", "folder=a", ""},
      {"percent-decoded path", "/a%20b", 11, {"h"}, true, "/a b", "", ""},
      {"absolute form routes by its path", "http://example.org:8080/files?folder=a", 11, {"h"}, true, "/files",
       "folder=a", "example.org:8080"},
      {"absolute form without a path", "http://example.org", 11, {"h"}, true, "/", "", "example.org"},
      {"https absolute form", "https://example.org/file", 11, {"h"}, true, "/file", "", "example.org"},
      {"other scheme", "ftp://example.org/files", 11, {"h"}, false, "", "", ""},
      {"absolute form without a host", "http:/files", 11, {"h"}, false, "", "", ""},
      {"authority form", "example.org:80", 11, {"h"}, false, "", "", ""},
      {"asterisk form", "*", 11, {"h"}, false, "", "", ""},
      {"HTTP/1.1 without Host", "/files", 11, {}, false, "", "", ""},
      {"HTTP/1.1 with two Host headers", "/files", 11, {"a", "b"}, false, "", "", ""},
      {"HTTP/1.0 without Host", "/files", 10, {}, true, "/files", "", ""},
      {"HTTP/1.0 with two Host headers", "/files", 10, {"a", "b"}, false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.target = c.target;
    req.version = c.version;
    // The header name is given in lowercase, so AcceptTarget must find Host whatever its letter
    // case.
    for (const char* h : c.hosts) req.headers.push_back({"host", h});
    // ASSERT ends the test at the first wrong verdict; the fields below are checked only for
    // accepted targets.
    ASSERT_EQ(AcceptTarget(req), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.query, c.query);
    EXPECT_EQ(req.authority, c.authority);
  }
}

}  // namespace
}  // namespace sendarbor::http
