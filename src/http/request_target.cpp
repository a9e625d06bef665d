/*
 * Checks the number of Host headers and splits the target with Boost.URL into path, query and, for
 * absolute form, authority.
 */
#include "http/request_target.hpp"

#include <boost/url/parse.hpp>

namespace sendarbor::http {
namespace {

bool OneHost(const Request& req) {
  int hosts = 0;
  for (const Header& h : req.headers) {
    if (EqualsIgnoreCase(h.name, "Host")) ++hosts;
  }
  // HTTP/1.0 may leave Host out but not repeat it; HTTP/1.1 needs exactly one.
  return req.version < 11 ? hosts <= 1 : hosts == 1;
}

}  // namespace

bool AcceptTarget(Request& req) {
  if (!OneHost(req)) return false;
  if (req.target.starts_with('/')) {
    auto url = boost::urls::parse_origin_form(req.target);
    if (!url) return false;
    req.path = url->path();
    req.query = std::string(url->encoded_query());
    return !req.path.empty();
  }
  auto url = boost::urls::parse_absolute_uri(req.target);
  if (!url || !url->has_authority() || url->encoded_host().empty()) return false;
  if (url->scheme_id() != boost::urls::scheme::http && url->scheme_id() != boost::urls::scheme::https) return false;
  req.authority = std::string(url->encoded_authority());
  req.path = url->path();
  if (req.path.empty()) req.path = "/";
  req.query = std::string(url->encoded_query());
  return true;
}

}  // namespace sendarbor::http
