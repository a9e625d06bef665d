// Request-path cleaning of the router.
//
// Properties: the result starts with "/", holds no "//" and no "." or ".."
// segment, keeps a trailing slash, is unchanged by a second pass, and, for
// a path without backslashes (which are no separators in a URL path), names
// the same place as the file-path cleaner says.
#include "fuzz_support.hpp"
#include "http/router.hpp"
#include "utility/paths.hpp"

#include <cstdint>
#include <string>
#include <string_view>

using sendarbor::fuzz::Quote;
namespace http = sendarbor::http;
namespace utility = sendarbor::utility;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string clean = http::CleanRequestPath(path);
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
  FUZZ_CHECK_NOTE(http::CleanRequestPath(clean) == clean, note);
  if (path.ends_with('/')) FUZZ_CHECK_NOTE(clean.ends_with('/'), note);
  if (!path.empty() && !path.ends_with('/') && clean != "/") FUZZ_CHECK_NOTE(!clean.ends_with('/'), note);

  if (path.find('\\') == std::string_view::npos) {
    std::string expected = utility::CleanPath("/" + std::string(path));
    if (path.ends_with('/') && expected != "/") expected += '/';
    FUZZ_CHECK_NOTE(clean == expected, note + " expected " + Quote(expected));
  }
  return 0;
}
