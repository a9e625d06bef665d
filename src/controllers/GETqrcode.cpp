/*
 * Returns an SVG QR code for the text query value. Empty text, or text longer than
 * kMaxQrTextBytes, gets a 400 reply set on w with no AppError; only a failure inside QrCodeSvg
 * becomes a 500 AppError.
 */
#include "controllers/controllers.hpp"
#include "utility/qrcode_svg.hpp"

#include <fmt/format.h>

namespace sendarbor::controllers {

std::optional<AppError> QrCode(http::Reply& w, const http::Request& r) {
  std::string text = r.Query("text");
  if (text.empty()) {
    w = http::PlainError(400, "Missing text for the QR code");
    return std::nullopt;
  }
  // size counts bytes, not characters, so multi-byte text reaches the limit sooner.
  if (text.size() > utility::kMaxQrTextBytes) {
    w = http::PlainError(400, fmt::format("Text for the QR code is longer than {} bytes", utility::kMaxQrTextBytes));
    return std::nullopt;
  }
  auto svg = utility::QrCodeSvg(text);
  if (!svg) return AppError{svg.error(), "Cant make QR code", 500};
  w.SetHeader("Content-Type", "image/svg+xml");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.body = std::move(*svg);
  return std::nullopt;
}

}  // namespace sendarbor::controllers
