#include "http/router.hpp"

#include <gtest/gtest.h>

namespace sendarbor::http {
namespace {

class RouterTable : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"GET /assets/", "GET /", "GET /files", "GET /file", "GET /download", "POST /upload"}) {
      std::string pattern = p;
      router.Handle(pattern, [pattern](Request&) {
        Reply r;
        r.body = pattern;
        return Response(std::move(r));
      });
    }
  }

  Reply Send(const char* method, const char* path, const char* query = "") {
    Request req;
    req.method = method;
    req.path = path;
    req.query = query;
    Routed routed = router.Route(req);
    if (routed.handler == nullptr) return std::move(routed.reply.reply);
    return std::move((*routed.handler)(req).reply);
  }

  Router router;
};

TEST_F(RouterTable, MostSpecificRouteWins) {
  struct Case {
    const char* method;
    const char* path;
    const char* route;
  } cases[] = {
      {"GET", "/", "GET /"},
      {"GET", "/files", "GET /files"},
      {"HEAD", "/files", "GET /files"},
      {"GET", "/files/", "GET /"},
      {"GET", "/file", "GET /file"},
      {"GET", "/filex", "GET /"},
      {"GET", "/download", "GET /download"},
      {"GET", "/upload", "GET /"},
      {"POST", "/upload", "POST /upload"},
      {"GET", "/assets/", "GET /assets/"},
      {"GET", "/assets/images/icon.png", "GET /assets/"},
      {"GET", "/nothing/here", "GET /"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Reply r = Send(c.method, c.path);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, c.route);
  }
}

TEST_F(RouterTable, RoutingReplies) {
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    unsigned status;
    const char* header;
    const char* value;
  } cases[] = {
      {"GET", "/assets", "", 301, "Location", "/assets/"},
      {"HEAD", "/assets", "a=1", 301, "Location", "/assets/?a=1"},
      {"GET", "/x/../files", "folder=a%2Fb", 301, "Location", "/files?folder=a%2Fb"},
      {"GET", "/a b/../files", "", 301, "Location", "/files"},
      {"POST", "/", "", 405, "Allow", "GET, HEAD"},
      {"POST", "/assets", "", 405, "Allow", "GET, HEAD"},
      {"PUT", "/upload", "", 405, "Allow", "GET, HEAD, POST"},
      {"DELETE", "/files", "", 405, "Allow", "GET, HEAD"},
      {"OPTIONS", "/assets/style.css", "", 405, "Allow", "GET, HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Reply r = Send(c.method, c.path, c.query);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.HeaderValue(c.header), c.value);
    if (c.status == 405) EXPECT_EQ(r.body, "Method Not Allowed\n");
  }
}

TEST(Redirect, BodyOnlyForGet) {
  Request get;
  get.method = "GET";
  Reply r = Redirect(get, 302, "/files?a=1&b=<x>");
  EXPECT_EQ(r.body, "<a href=\"/files?a=1&amp;b=&lt;x&gt;\">Found</a>.\n\n");
  Request head;
  head.method = "HEAD";
  Reply h = Redirect(head, 302, "/files");
  EXPECT_EQ(h.body, "");
  EXPECT_EQ(h.HeaderValue("Content-Type"), "text/html; charset=utf-8");
}

TEST(RequestQuery, FirstValueDecoded) {
  Request r;
  r.query = "folder=a%2Fb&file=my+file.txt&folder=second&empty=&flag";
  EXPECT_EQ(r.Query("folder"), "a/b");
  EXPECT_EQ(r.Query("file"), "my file.txt");
  EXPECT_EQ(r.Query("empty"), "");
  EXPECT_EQ(r.Query("flag"), "");
  EXPECT_EQ(r.Query("absent"), "");
}

}  // namespace
}  // namespace sendarbor::http
