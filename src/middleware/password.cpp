/*
 * Decides per request, from the passwords configured at that moment, whether a route needs a
 * password. It reads the password from the Basic Authorization header and compares it in constant
 * time. RequirePassword answers a missing or wrong password with 401 and a hold-back time from
 * PasswordFailures, counting only wrong ones. RequirePasswordCached declines instead.
 */
#include "middleware/password.hpp"

#include "config/config.hpp"
#include "logger/logger.hpp"
#include "middleware/failed_attempts.hpp"
#include "text/ascii.hpp"

#include <boost/beast/core/detail/base64.hpp>

namespace sendarbor::middleware {
namespace {

namespace beast = boost::beast;

// The address of "host:port" (or "[v6]:port"), without the port.
std::string_view AddressOf(std::string_view peer) {
  // rfind takes the last colon, so "[::1]:8080" gives "[::1]" with its brackets kept. A peer
  // without a colon is returned whole.
  std::size_t colon = peer.rfind(':');
  return colon == std::string_view::npos ? peer : peer.substr(0, colon);
}

http::Reply Unauthorized(const std::string& realm) {
  http::Reply r = http::PlainError(401, "Unauthorized");
  r.SetHeader("WWW-Authenticate", "Basic realm=\"" + realm + "\", charset=\"UTF-8\"");
  return r;
}

enum class Verdict { Open, Allowed, Missing, Wrong };

// guard is filled for the caller so that a refusal can name the realm. An empty password means the
// route is open, and the header is then not read.
Verdict Check(Access access, const http::Request& req, Guard& guard) {
  guard = GuardFor(access, req);
  if (guard.password.empty()) return Verdict::Open;
  std::optional<std::string> given = BasicPassword(req.HeaderValue("Authorization"));
  if (!given) return Verdict::Missing;
  return SamePassword(*given, guard.password) ? Verdict::Allowed : Verdict::Wrong;
}

}  // namespace

Guard GuardFor(Access access, const http::Request& req) {
  const std::string upload = config::GetValue("UPLOAD_PASSWORD");
  const std::string download = config::GetValue("DOWNLOAD_PASSWORD");
  // UploadPage counts as Upload only at "/"; any other path there is treated as Read.
  if (access == Access::UploadPage) access = req.path == "/" ? Access::Upload : Access::Read;
  if (access == Access::Upload && !upload.empty()) return {upload, "sendarbor upload"};
  if (!download.empty()) return {download, "sendarbor"};
  return {};
}

std::optional<std::string> BasicPassword(std::string_view authorization) {
  authorization = text::TrimLeft(authorization, " \t");
  // The scheme is matched without regard to case; the 6 covers "Basic" and its space.
  if (authorization.size() < 6 || !text::EqualsIgnoreCase(authorization.substr(0, 6), "Basic ")) return std::nullopt;
  std::string_view encoded = text::TrimLeft(authorization.substr(6), " \t");
  while (!encoded.empty() && (encoded.back() == ' ' || encoded.back() == '\t')) encoded.remove_suffix(1);
  // Valid base64 comes in groups of four characters. The 4096 bound keeps the decode buffer small.
  if (encoded.empty() || encoded.size() % 4 != 0 || encoded.size() > 4096) return std::nullopt;
  // The decoder stops at "=", so the padding is added back when checking that every other
  // character was consumed.
  const std::size_t padding = encoded.ends_with("==") ? 2 : encoded.ends_with('=') ? 1 : 0;
  std::string decoded(beast::detail::base64::decoded_size(encoded.size()), '\0');
  auto [written, read] = beast::detail::base64::decode(decoded.data(), encoded.data(), encoded.size());
  // The decoder stops at the first character outside the alphabet: all of it must be read.
  if (read + padding != encoded.size()) return std::nullopt;
  decoded.resize(written);
  std::size_t colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  // Everything after the first colon is the password, so it may itself hold colons. The user name
  // is ignored.
  return decoded.substr(colon + 1);
}

bool SamePassword(std::string_view given, std::string_view expected) {
  // Every byte of the expected text is looked at whatever the given one
  // holds: the time tells nothing of where they differ.
  unsigned char differs = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // A shorter given text is read as zeros past its end, so the loop always runs over the whole
    // expected length.
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    differs |= g ^ static_cast<unsigned char>(expected[i]);
  }
  return differs == 0;
}

http::Handler RequirePassword(Access access, http::Handler next) {
  return [access, next = std::move(next)](http::Request& req) -> http::Response {
    Guard guard;
    switch (Check(access, req, guard)) {
      case Verdict::Open:
      case Verdict::Allowed:
        return next(req);
      case Verdict::Missing: {
        // A first visit asks for the password; a client held back stays held back.
        http::Reply r = Unauthorized(guard.realm);
        r.holdBack = PasswordFailures().Delay(AddressOf(req.peer));
        return r;
      }
      case Verdict::Wrong: {
        logger::Error("Wrong password", {{"ip", req.peer}, {"realm", guard.realm}});
        http::Reply r = Unauthorized(guard.realm);
        r.holdBack = PasswordFailures().Fail(AddressOf(req.peer));
        return r;
      }
    }
    // Reached only for a verdict outside the four handled above.
    return Unauthorized(guard.realm);
  };
}

http::CachedHandler RequirePasswordCached(Access access, http::CachedHandler next) {
  return [access, next = std::move(next)](http::Request& req) -> std::optional<http::Response> {
    Guard guard;
    Verdict verdict = Check(access, req, guard);
    // Missing and wrong both yield nullopt: nothing is logged or counted here.
    if (verdict != Verdict::Open && verdict != Verdict::Allowed) return std::nullopt;
    return next(req);
  };
}

}  // namespace sendarbor::middleware
