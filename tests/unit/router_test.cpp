/*
 * Tests how the router picks a handler by method and path, how it redirects unclean paths and
 * subtree roots, and how it answers a method a path lacks with 405 and Allow. It also tests the
 * Redirect and query helpers. The RouterTable fixture registers handlers that answer with their
 * own pattern as body. Its Send routes a request and returns the router's own reply when no
 * handler is found, or else runs the handler. RouterWithRest puts subtree routes and a catch-all
 * PUT on top of the same table.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

namespace sendarbor::http {
namespace {

class RouterTable : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"GET /assets/", "GET /", "GET /files", "GET /file", "GET /download", "POST /upload"}) {
      std::string pattern = p;
      // The lambda holds its own copy of the pattern, so the body it answers with outlives the
      // loop.
      router.Handle(pattern, [pattern](Request&) {
        Reply r;
        r.body = pattern;
        return Response(std::move(r));
      });
    }
  }

  // With no handler found, the router's own reply (redirect, 405 or 400) is the answer; otherwise
  // the handler runs on the same request and its reply is taken.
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

// A pattern ending in "/" owns its whole subtree, and "GET /" takes every path no other route
// claims. Exact patterns match only their own path, so /files/ and /filex fall to "GET /". HEAD is
// served by the GET route.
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

// A subtree root without its slash, and a path with dot segments, get 301 with the cleaned path
// and the query kept as sent. A known path asked with a method it lacks gets 405, a fixed body and
// Allow listing its methods sorted by name, HEAD beside GET.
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

// A catch-all PUT beside the fixed routes and beside subtrees that other
// routes own with their own methods, PUT among them.
class RouterWithRest : public RouterTable {
 protected:
  // Subtree routes for /dav/ and /tus/ with their own methods, then a PUT catch-all added through
  // HandleRest.
  void SetUp() override {
    RouterTable::SetUp();
    for (const char* p : {"PUT /dav/", "PROPFIND /dav/", "POST /tus/", "PATCH /tus/"}) Add(p);
    router.HandleRest("PUT /", Named("PUT / (rest)"));
  }

  // A handler whose reply body is the given name, so the answer tells which route ran.
  static Handler Named(std::string name) {
    return [name](Request&) {
      Reply r;
      r.body = name;
      return Response(std::move(r));
    };
  }
  void Add(const std::string& pattern) { router.Handle(pattern, Named(pattern)); }
};

// The catch-all takes a PUT only where no other route owns the path. A path below an exact route
// such as /files still reaches it. An exact route's own path, a subtree lacking PUT, or a subtree
// root without its slash gets 405. Allow then lists what that path takes, PUT included wherever
// the catch-all reaches.
TEST_F(RouterWithRest, TakesOnlyPathsNoOtherRouteClaims) {
  struct Case {
    const char* method;
    const char* path;
    unsigned status;
    const char* routeOrAllow;  // the route's name for 200, the Allow value for 405
  } cases[] = {
      {"PUT", "/a.txt", 200, "PUT / (rest)"},
      {"PUT", "/some/new/folder/a.txt", 200, "PUT / (rest)"},
      {"PUT", "/files/a.txt", 200, "PUT / (rest)"},  // below an exact route: a folder named "files"
      {"PUT", "/", 200, "PUT / (rest)"},
      {"PUT", "/dav/x.txt", 200, "PUT /dav/"},
      {"GET", "/upload", 200, "GET /"},
      {"PUT", "/upload", 405, "GET, HEAD, POST"},
      {"PUT", "/files", 405, "GET, HEAD"},
      {"PUT", "/file", 405, "GET, HEAD"},
      {"PUT", "/download", 405, "GET, HEAD"},
      {"PUT", "/assets/style.css", 405, "GET, HEAD"},
      {"PUT", "/assets", 405, "GET, HEAD"},
      {"PUT", "/tus/abc", 405, "GET, HEAD, PATCH, POST"},
      {"PUT", "/tus", 405, "GET, HEAD"},
      {"DELETE", "/a.txt", 405, "GET, HEAD, PUT"},
      {"DELETE", "/dav/x", 405, "GET, HEAD, PROPFIND, PUT"},
      {"POST", "/", 405, "GET, HEAD, PUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Reply r = Send(c.method, c.path);
    EXPECT_EQ(r.status, c.status);
    // For 200 the body names the route; otherwise the Allow value is compared.
    EXPECT_EQ(c.status == 200 ? r.body : std::string(r.HeaderValue("Allow")), c.routeOrAllow);
  }
}

TEST_F(RouterWithRest, UncleanPathRefusesPutAndRedirectsTheRest) {
  // Dot segments and doubled slashes: PUT gets 400 with no Location, while GET and POST on the
  // same paths are redirected with 301.
  for (const char* path : {"/a/../b.txt", "/./b.txt", "//b.txt", "/upload/.."}) {
    SCOPED_TRACE(path);
    Reply put = Send("PUT", path);
    EXPECT_EQ(put.status, 400u);
    EXPECT_EQ(put.body, "Bad Request\n");
    EXPECT_FALSE(put.HasHeader("Location"));
    for (const char* method : {"GET", "POST"}) EXPECT_EQ(Send(method, path).status, 301u);
  }
}

// A GET redirect carries an HTML link with &, < and > escaped; HEAD gets no body but keeps the
// HTML Content-Type.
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

// Query gives the first value for a name, percent- and plus-decoded. It gives "" when the name is
// absent, empty or has no "=". HasQuery tells those apart and matches whole names only, so "fla"
// does not match "flag".
TEST(RequestQuery, FirstValueDecoded) {
  Request r;
  r.query = "folder=a%2Fb&file=my+file.txt&folder=second&empty=&flag";
  EXPECT_EQ(r.Query("folder"), "a/b");
  EXPECT_EQ(r.Query("file"), "my file.txt");
  EXPECT_EQ(r.Query("empty"), "");
  EXPECT_EQ(r.Query("flag"), "");
  EXPECT_EQ(r.Query("absent"), "");
  for (const char* name : {"folder", "empty", "flag"}) EXPECT_TRUE(r.HasQuery(name)) << name;
  EXPECT_FALSE(r.HasQuery("absent"));
  EXPECT_FALSE(r.HasQuery("fla"));
}

}  // namespace
}  // namespace sendarbor::http
