#pragma once
// Header values made of a type and ";"-separated parameters: Content-Type
// (RFC 2045) and Content-Disposition (RFC 2183), with the extended parameters
// of RFC 2231.
#include "common/error.hpp"

#include <map>
#include <string>
#include <string_view>

namespace sendarbor::text {

// The characters that end a token (RFC 2045 "tspecials").
inline constexpr std::string_view kTokenSpecials = "()<>@,;:\\\"/[]?=";

// Whether c may stand in a token (of a media type, a parameter name or value,
// a header name): printable ASCII other than space and the specials.
constexpr bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && kTokenSpecials.find(c) == std::string_view::npos;
}

struct MediaType {
  std::string type;                           // lower-cased: "multipart/form-data", "form-data"
  std::map<std::string, std::string> params;  // names lower-cased, values decoded
};

// Parses `type *(";" name "=" value)`, where type is a token or
// "token/token", value a token or a quoted string, with optional whitespace
// around each piece and a trailing ";" tolerated. In a quoted string a
// backslash escapes a following special character (such as `"` or `\`); a
// backslash before any other character is kept as it is, so that Windows
// paths sent unescaped ("a\b.txt") survive.
//
// RFC 2231 extended parameters are decoded: "name*" as charset'language'
// percent-encoded bytes (charset UTF-8 or US-ASCII in any letter case; other
// charsets and undecodable values are ignored), and numbered continuations
// "name*0", "name*1", ... (each plain or encoded as "name*N*") joined in the
// order of their numbers from 0 until the first missing one. A decoded
// extended value replaces a plain parameter of the same name. Only the
// decoded names appear in params, never "name*" or "name*0".
//
// Fails with "mime: no media type" when the type is missing,
// "mime: expected token after slash" or "mime: unexpected content after
// media subtype" for a malformed type, "mime: invalid media parameter" for a
// malformed parameter, and "mime: duplicate parameter name" when one
// parameter is given twice with different values.
Result<MediaType> ParseMediaType(std::string_view value);

// The value of the parameter name (any letter case), or the empty text.
std::string_view MediaTypeParam(const MediaType& media, std::string_view name);

// Whether the parameter name (any letter case) is present, even if empty.
bool HasMediaTypeParam(const MediaType& media, std::string_view name);

}  // namespace sendarbor::text
