#pragma once
// What every reply of the resumable-upload route says (tus 1.0): the
// protocol's version and extensions, and the headers that describe an upload.
#include "http/message.hpp"
#include "utility/resumable_state.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace sendarbor::controllers {

inline constexpr std::string_view kTusVersion = "1.0.0";
inline constexpr std::string_view kTusExtensions = "creation,creation-with-upload,termination,expiration,checksum";
// The media type of the bytes a PATCH (or a creation with data) carries.
inline constexpr std::string_view kTusBodyType = "application/offset+octet-stream";

// A reply of the route: status, "Tus-Resumable: 1.0.0", no body.
http::Reply TusReply(unsigned status);
// The plain-text error reply (http::PlainError) with "Tus-Resumable".
http::Reply TusError(unsigned status, std::string_view message);
// The upload's offset and expiry, as PATCH and creation replies carry them.
void SetProgressHeaders(http::Reply& reply, const utility::ResumableState& state);

// A header value that is a decimal count of bytes: digits only, no sign, at
// most 2^63 - 1; nothing for anything else.
std::optional<std::uint64_t> ParseByteCount(std::string_view value);

// Whether contentType names kTusBodyType (letter case and parameters aside).
bool IsTusBodyType(std::string_view contentType);

}  // namespace sendarbor::controllers
