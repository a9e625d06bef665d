#pragma once
// Method-and-path routing: exact and subtree ("/x/") patterns, the most
// specific match wins, GET patterns also serve HEAD, unclean paths are
// redirected, and a path without a route for the method gets 405.
#include "http/message.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::http {

// Cleans a request path: repeated slashes become one, "." segments go, ".."
// removes itself and the segment before it; a trailing slash stays; the
// result always begins with "/".
std::string CleanRequestPath(std::string_view path);

class Router {
 public:
  // pattern is "METHOD /path" ("GET /assets/", "POST /upload").
  void Handle(std::string_view pattern, Handler handler);

  // Finds the route of the request and runs it, or answers the routing
  // replies (301 for unclean paths and subtree roots, 405 with "Allow").
  Response Dispatch(Request& req) const;

  // The route's handler, or nullptr when routing itself answers; for tests.
  const Handler* Find(std::string_view method, std::string_view path) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    bool subtree;
    Handler handler;
  };

  bool Matches(const Route& r, std::string_view path) const;
  bool MethodServes(const Route& r, std::string_view method) const;
  const Route* Best(std::string_view method, std::string_view path) const;
  std::string AllowedMethods(std::string_view path) const;

  std::vector<Route> routes_;
};

}  // namespace sendarbor::http
