/*
 * Holds the pieces shared by the tus route. It builds replies and error replies stamped with
 * Tus-Resumable, sets the offset and expiry headers, parses byte-count headers, and recognises the
 * tus body content type.
 */
#include "controllers/tus_protocol.hpp"

#include "text/ascii.hpp"
#include "text/time_format.hpp"

#include <charconv>
#include <limits>

namespace sendarbor::controllers {

http::Reply TusReply(unsigned status) {
  http::Reply reply;
  reply.status = status;
  reply.SetHeader("Tus-Resumable", kTusVersion);
  return reply;
}

http::Reply TusError(unsigned status, std::string_view message) {
  http::Reply reply = http::PlainError(status, message);
  reply.SetHeader("Tus-Resumable", kTusVersion);
  return reply;
}

void SetProgressHeaders(http::Reply& reply, const utility::ResumableState& state) {
  reply.SetHeader("Upload-Offset", std::to_string(state.offset));
  reply.SetHeader("Upload-Expires", text::FormatHttpDate(state.expires));
}

std::optional<std::uint64_t> ParseByteCount(std::string_view value) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // Only a bare run of digits is accepted: "", "12a", "-1" and "+5" all fail. Values above the
  // int64 maximum are refused so later casts to std::int64_t keep their value.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
      n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return n;
}

bool IsTusBodyType(std::string_view contentType) {
  // Parameters after ';' and the spaces around the type are dropped, and case is ignored, so a
  // type with parameters still matches kTusBodyType.
  const std::string_view type = text::Trim(contentType.substr(0, contentType.find(';')), text::kSpaceTab);
  return text::EqualsIgnoreCase(type, kTusBodyType);
}

}  // namespace sendarbor::controllers
