#pragma once
// Base64 of RFC 4648 (the standard alphabet, with padding), as resumable
// uploads carry their metadata values and checksums.
#include <optional>
#include <string>
#include <string_view>

namespace sendarbor::text {

// bytes in base64, padded with "=" to a multiple of four characters.
std::string Base64Encode(std::string_view bytes);

// The bytes that text encodes, or nothing when text is not canonical base64:
// a length that is a multiple of four, only the 64 characters of the
// alphabet, "=" only as the padding of the last group, and unused bits of the
// last character zero. Whitespace is not skipped.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace sendarbor::text
