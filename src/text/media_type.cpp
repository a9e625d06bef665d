#include "text/media_type.hpp"

#include "text/ascii.hpp"

#include <boost/url/pct_string_view.hpp>

#include <optional>
#include <utility>

namespace sendarbor::text {
namespace {

bool IsSpecial(char c) { return kTokenSpecials.find(c) != std::string_view::npos; }

// Takes the token at the front of s; empty when s does not start with one.
std::string_view ConsumeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// Takes a token or a quoted string from the front of s. Leaves s unchanged
// and gives nothing when there is neither.
std::optional<std::string> ConsumeValue(std::string_view& s) {
  if (s.empty() || s.front() != '"') {
    std::string_view token = ConsumeToken(s);
    if (token.empty()) return std::nullopt;
    return std::string(token);
  }
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    // Browsers send Windows paths unescaped: a backslash before an ordinary
    // character is that backslash itself.
    if (c == '\\' && i + 1 < s.size() && IsSpecial(s[i + 1])) {
      out += s[++i];
      continue;
    }
    out += c;
  }
  return std::nullopt;  // no closing quote
}

struct Param {
  std::string name;  // lower-cased
  std::string value;
};

// Takes `";" name "=" value` with optional whitespace from the front of s.
// Leaves s unchanged and gives nothing when that is not there.
std::optional<Param> ConsumeParam(std::string_view& s) {
  std::string_view rest = TrimLeft(s, kAsciiSpace);
  if (rest.empty() || rest.front() != ';') return std::nullopt;
  rest = TrimLeft(rest.substr(1), kAsciiSpace);
  std::string_view name = ConsumeToken(rest);
  if (name.empty()) return std::nullopt;
  rest = TrimLeft(rest, kAsciiSpace);
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  rest = TrimLeft(rest.substr(1), kAsciiSpace);
  std::optional<std::string> value = ConsumeValue(rest);
  if (!value) return std::nullopt;
  s = rest;
  return Param{Lower(name), std::move(*value)};
}

// "%XX" sequences to bytes; nothing when a "%" is not followed by two hex digits.
std::optional<std::string> PercentDecode(std::string_view s) {
  boost::system::result<boost::urls::pct_string_view> encoded = boost::urls::make_pct_string_view(s);
  if (!encoded) return std::nullopt;
  return encoded->decode();
}

// charset'language'percent-encoded (RFC 2231); nothing for other charsets.
std::optional<std::string> DecodeExtended(std::string_view s) {
  const std::size_t first = s.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = s.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string charset = Lower(s.substr(0, first));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  return PercentDecode(s.substr(second + 1));
}

using Pieces = std::map<std::string, std::string>;  // "name*", "name*0", "name*1*", ... to raw value

// The value of the extended parameter `base` from its pieces; nothing when
// it cannot be decoded.
std::optional<std::string> JoinExtended(const std::string& base, const Pieces& pieces) {
  if (auto whole = pieces.find(base + "*"); whole != pieces.end()) return DecodeExtended(whole->second);
  std::string joined;
  bool any = false;
  // Stops at the first missing number, so it runs at most pieces.size() + 1 times.
  for (std::size_t n = 0;; ++n) {
    const std::string key = base + "*" + std::to_string(n);
    if (auto plain = pieces.find(key); plain != pieces.end()) {
      joined += plain->second;
    } else if (auto encoded = pieces.find(key + "*"); encoded != pieces.end()) {
      // Only the first piece names the charset; the others are just percent-encoded.
      std::optional<std::string> decoded = n == 0 ? DecodeExtended(encoded->second) : PercentDecode(encoded->second);
      if (!decoded) return std::nullopt;
      joined += *decoded;
    } else {
      break;
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return joined;
}

// Stores value under key; fails when the key holds a different value already.
bool Store(std::map<std::string, std::string>& into, std::string key, std::string value) {
  auto [it, inserted] = into.try_emplace(std::move(key), value);
  return inserted || it->second == value;
}

}  // namespace

Result<MediaType> ParseMediaType(std::string_view value) {
  std::string_view rest = TrimLeft(value, kAsciiSpace);
  std::string_view type = ConsumeToken(rest);
  if (type.empty()) return Error::Plain("mime: no media type");
  MediaType media;
  media.type = Lower(type);
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
    std::string_view subtype = ConsumeToken(rest);
    if (subtype.empty()) return Error::Plain("mime: expected token after slash");
    media.type += '/';
    media.type += Lower(subtype);
  }
  rest = TrimLeft(rest, kAsciiSpace);
  if (!rest.empty() && rest.front() != ';') return Error::Plain("mime: unexpected content after media subtype");

  std::map<std::string, Pieces> extended;  // base name to its pieces
  while (!Trim(rest, kAsciiSpace).empty()) {
    std::optional<Param> param = ConsumeParam(rest);
    if (!param) {
      if (Trim(rest, kAsciiSpace) == ";") break;  // a trailing ";" is harmless
      return Error::Plain("mime: invalid media parameter");
    }
    const std::size_t star = param->name.find('*');
    auto& into = star == std::string::npos ? media.params : extended[param->name.substr(0, star)];
    if (!Store(into, std::move(param->name), std::move(param->value))) {
      return Error::Plain("mime: duplicate parameter name");
    }
  }

  for (const auto& [base, pieces] : extended) {
    if (std::optional<std::string> decoded = JoinExtended(base, pieces)) media.params[base] = std::move(*decoded);
  }
  return media;
}

std::string_view MediaTypeParam(const MediaType& media, std::string_view name) {
  auto it = media.params.find(Lower(name));
  return it == media.params.end() ? std::string_view() : std::string_view(it->second);
}

bool HasMediaTypeParam(const MediaType& media, std::string_view name) {
  return media.params.find(Lower(name)) != media.params.end();
}

}  // namespace sendarbor::text
