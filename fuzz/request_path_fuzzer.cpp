// Path cleaning in its request-path style, and the router that uses it.
//
// Properties: the result starts with "/", holds no "//" and no "." or ".."
// segment, keeps a trailing slash, is unchanged by a second pass; for a path
// without backslashes (which are no separators in a URL path) it names the
// same place as the file-path style says, and the rooted-name style gives
// the same without the trailing slash. The router answers a path that
// cleaning changes with a redirect to the cleaned path, percent-encoded
// without loss, and routes a clean one.
#include "fuzz_support.hpp"
#include "http/router.hpp"
#include "text/lexical_path.hpp"

#include <boost/url/pct_string_view.hpp>

#include <cstdint>
#include <string>
#include <string_view>

using sendarbor::fuzz::Quote;
namespace http = sendarbor::http;
namespace text = sendarbor::text;

namespace {

void CheckRouter(const std::string& path, const std::string& clean, const std::string& note) {
  static const http::Router router = [] {
    http::Router r;
    r.Handle("GET /", [](http::Request&) { return http::Response(http::Reply()); });
    return r;
  }();
  http::Request req;
  req.method = "GET";
  req.path = path;
  const http::Routed routed = router.Route(req);
  if (clean == path) {
    FUZZ_CHECK_NOTE(routed.handler != nullptr, note);
    return;
  }
  FUZZ_CHECK_NOTE(routed.handler == nullptr && routed.reply.reply.status == 301, note);
  const std::string_view location = routed.reply.reply.HeaderValue("Location");
  const auto encoded = boost::urls::make_pct_string_view(location);
  FUZZ_CHECK_NOTE(encoded.has_value() && encoded->decode() == clean, note + " location " + Quote(location));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const std::string clean = text::CleanPath(path, text::kUrlPath);
  const std::string note = Quote(path) + " gave " + Quote(clean);

  FUZZ_CHECK_NOTE(clean.starts_with('/'), note);
  FUZZ_CHECK_NOTE(clean.find("//") == std::string::npos, note);
  std::string_view rest = std::string_view(clean).substr(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    FUZZ_CHECK_NOTE(segment != "." && segment != "..", note);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
  }
  FUZZ_CHECK_NOTE(text::CleanPath(clean, text::kUrlPath) == clean, note);
  if (path.ends_with('/')) FUZZ_CHECK_NOTE(clean.ends_with('/'), note);
  if (!path.empty() && !path.ends_with('/') && clean != "/") FUZZ_CHECK_NOTE(!clean.ends_with('/'), note);

  std::string withoutTrailing = clean;
  if (withoutTrailing.size() > 1 && withoutTrailing.ends_with('/')) withoutTrailing.pop_back();
  FUZZ_CHECK_NOTE(text::CleanPath(path, text::kRootedName) == withoutTrailing, note);
  if (path.find('\\') == std::string::npos) {
    const std::string expected = text::CleanPath("/" + path, text::kFilePath);
    FUZZ_CHECK_NOTE(withoutTrailing == expected, note + " expected " + Quote(expected));
  }

  CheckRouter(path, clean, note);
  return 0;
}
