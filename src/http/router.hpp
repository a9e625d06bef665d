#pragma once
// Method-and-path routing: exact and subtree ("/x/") patterns, the most
// specific match wins, GET patterns also serve HEAD, unclean paths are
// redirected (a PUT to one is refused), and a path without a route for the
// method gets 405.
#include "http/message.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::http {

// Where a route's handler runs: on a blocking worker (the default: it may
// wait on the disk), or, for a route marked memory-only (compiled-in assets,
// pages made from memory), on the network thread.
enum class Work { Disk, Memory };

// The outcome of routing a request: the route's handler to run, or the
// reply that routing itself gives.
struct Routed {
  const Handler* handler = nullptr;
  Work work = Work::Disk;
  const CachedHandler* cached = nullptr;  // the route's attempt from memory, if it has one
  Response reply;
};

class Router {
 public:
  // pattern is "METHOD /path" ("GET /assets/", "POST /upload").
  void Handle(std::string_view pattern, Handler handler, Work work = Work::Disk);
  // A disk route that first tries to answer from memory with cached.
  void Handle(std::string_view pattern, Handler handler, CachedHandler cached);
  // A subtree route that takes only the paths no other route claims: a path
  // that a more specific pattern of any method matches (or names the root of
  // such a subtree pattern without its slash) is left to that pattern's
  // routes, so it keeps their 405 and "Allow". For a catch-all beside the
  // fixed routes ("PUT /": a file at any path but the routes' own).
  void HandleRest(std::string_view pattern, Handler handler, Work work = Work::Disk);

  // Finds the route of the request, or the routing replies (301 for unclean
  // paths and subtree roots, 405 with "Allow").
  Routed Route(const Request& req) const;

 private:
  struct Entry {
    std::string method;
    std::string path;
    bool subtree;
    Handler handler;
    Work work;
    CachedHandler cached;
    bool rest = false;  // takes only the paths no more specific pattern claims
  };

  bool Matches(const Entry& r, std::string_view path) const;
  bool Claimed(const Entry& rest, std::string_view path) const;
  bool MethodServes(const Entry& r, std::string_view method) const;
  const Entry* Best(std::string_view method, std::string_view path) const;
  std::string AllowedMethods(std::string_view path) const;

  std::vector<Entry> routes_;
};

}  // namespace sendarbor::http
