/*
 * Keeps routes in the order they were added and picks one for each request. Route first redirects
 * paths that CleanPath changes, then asks Best for the most specific route whose method and
 * pattern match, redirects a subtree root named without its slash, and otherwise answers 405 with
 * the Allow list. Rest routes match only where Claimed finds no more specific non-rest pattern of
 * any method.
 */
#include "http/router.hpp"

#include "text/lexical_path.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

#include <algorithm>
#include <set>

namespace sendarbor::http {

void Router::Handle(std::string_view pattern, Handler handler, Work work) {
  // The method is what comes before the first space and the path what follows it; a path ending in
  // "/" is a subtree.
  std::size_t space = pattern.find(' ');
  Entry r;
  r.method = std::string(pattern.substr(0, space));
  r.path = std::string(pattern.substr(space + 1));
  r.subtree = r.path.ends_with('/');
  r.handler = std::move(handler);
  r.work = work;
  routes_.push_back(std::move(r));
}

void Router::Handle(std::string_view pattern, Handler handler, CachedHandler cached) {
  // Routes with a cached attempt are always Disk routes.
  Handle(pattern, std::move(handler), Work::Disk);
  routes_.back().cached = std::move(cached);
}

void Router::HandleRest(std::string_view pattern, Handler handler, Work work) {
  Handle(pattern, std::move(handler), work);
  routes_.back().rest = true;
}

namespace {

bool PatternMatches(std::string_view pattern, bool subtree, std::string_view path) {
  return subtree ? path.starts_with(pattern) : path == pattern;
}

}  // namespace

bool Router::Claimed(const Entry& rest, std::string_view path) const {
  return std::any_of(routes_.begin(), routes_.end(), [&](const Entry& r) {
    if (r.rest) return false;
    // A subtree root named without its slash belongs to the subtree.
    const bool named = PatternMatches(r.path, r.subtree, path) || (r.subtree && r.path.size() == path.size() + 1 &&
                                                                   r.path.starts_with(path));
    // An exact pattern always outranks a rest subtree, but another subtree does so only when it is
    // longer, so a second "/" root claims nothing.
    const bool moreSpecific = !r.subtree || r.path.size() > rest.path.size();
    return named && moreSpecific;
  });
}

bool Router::Matches(const Entry& r, std::string_view path) const {
  if (!PatternMatches(r.path, r.subtree, path)) return false;
  return !r.rest || !Claimed(r, path);
}

bool Router::MethodServes(const Entry& r, std::string_view method) const {
  // A GET route also serves HEAD.
  return r.method == method || (r.method == "GET" && method == "HEAD");
}

const Router::Entry* Router::Best(std::string_view method, std::string_view path) const {
  const Entry* best = nullptr;
  for (const Entry& r : routes_) {
    if (!MethodServes(r, method) || !Matches(r, path)) continue;
    // An exact match beats any subtree; a longer subtree beats a shorter one.
    if (best == nullptr || (!r.subtree && best->subtree) ||
        (r.subtree == best->subtree && r.path.size() > best->path.size())) {
      best = &r;
    }
  }
  return best;
}

std::string Router::AllowedMethods(std::string_view path) const {
  std::set<std::string> methods;
  for (const Entry& r : routes_) {
    // The set sorts the methods of every route that matches the path and drops duplicates; a GET
    // route adds HEAD.
    if (!Matches(r, path)) continue;
    methods.insert(r.method);
    if (r.method == "GET") methods.insert("HEAD");
  }
  std::string out;
  for (const std::string& m : methods) {
    if (!out.empty()) out += ", ";
    out += m;
  }
  return out;
}

namespace {

std::string WithQuery(std::string_view path, const Request& req) {
  // Percent-encodes everything but path characters and '/'; the query is appended as it was
  // received.
  std::string location = boost::urls::encode(path, boost::urls::pchars + '/');
  if (!req.query.empty()) {
    location += '?';
    location += req.query;
  }
  return location;
}

}  // namespace

Routed Router::Route(const Request& req) const {
  Routed routed;
  std::string clean = text::CleanPath(req.path, text::kUrlPath);
  if (clean != req.path) {
    // A body must not be sent again elsewhere: an upload to a path with "."
    // or ".." segments, or repeated slashes, is refused.
    if (req.method == "PUT") {
      routed.reply = PlainError(400, "Bad Request");
      return routed;
    }
    routed.reply = Redirect(req, 301, WithQuery(clean, req));
    return routed;
  }

  const Entry* best = Best(req.method, req.path);
  // A subtree root named without its slash goes to the subtree.
  if (!req.path.ends_with('/') && (best == nullptr || best->subtree)) {
    std::string withSlash = req.path + "/";
    const Entry* sub = Best(req.method, withSlash);
    // The route must be the subtree named exactly by the path plus a slash; a match only through a
    // shorter subtree such as "/" does not redirect.
    if (sub != nullptr && sub->subtree && sub->path == withSlash) {
      routed.reply = Redirect(req, 301, WithQuery(withSlash, req));
      return routed;
    }
  }
  if (best == nullptr) {
    Reply r = PlainError(405, "Method Not Allowed");
    r.SetHeader("Allow", AllowedMethods(req.path));
    routed.reply = std::move(r);
    return routed;
  }
  // Routed points into routes_, so the router must outlive every use of handler and cached.
  routed.handler = &best->handler;
  routed.work = best->work;
  if (best->cached) routed.cached = &best->cached;
  return routed;
}

}  // namespace sendarbor::http
