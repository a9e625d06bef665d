/*
 * Builds the 308 redirect that sends a plain-HTTP request to the same host over HTTPS. The host
 * comes from the target's authority or the Host header, and the path and query come from the
 * target.
 */
#include "http/tls_redirect.hpp"

#include <boost/url/parse.hpp>

namespace sendarbor::http {

Reply RedirectToTls(const Request& req, std::string_view tlsPort) {
  std::string_view authority = req.authority.empty() ? req.HeaderValue("Host") : std::string_view(req.authority);
  auto parsed = boost::urls::parse_authority(authority);
  if (!parsed || parsed->encoded_host().empty()) return PlainError(400, "Bad Request");
  std::string location = "https://";
  location += parsed->encoded_host();
  if (tlsPort != "443") {
    location += ':';
    location += tlsPort;
  }
  if (req.target.starts_with('/')) {
    location += req.target;
  } else {
    // An absolute-form target: its path and query.
    auto url = boost::urls::parse_absolute_uri(req.target);
    if (url) {
      location += url->encoded_path().empty() ? std::string_view("/") : std::string_view(url->encoded_path());
      if (url->has_query()) {
        location += '?';
        location += url->encoded_query();
      }
    }
  }
  return Redirect(req, 308, location);
}

}  // namespace sendarbor::http
