#pragma once
// A QR code as an SVG image, for handing a link to a phone.
#include "common/error.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace sendarbor::utility {

// The longest text a QR code is made for, in bytes. Every text up to this
// length fits a code at error-correction level M (version 40 holds 2331 bytes).
inline constexpr std::size_t kMaxQrTextBytes = 2048;

// Modules of white margin around the code, as the QR standard asks.
inline constexpr int kQrQuietZone = 4;

// Pixels per module of the image's own width and height.
inline constexpr int kQrModulePixels = 8;

// A QR code of text's bytes (8-bit mode, error-correction level M, the
// smallest version that holds it) as a standalone SVG document: a white
// square with the quiet zone, and one black path of the dark modules, each
// module one unit of the view box. Fails for an empty text or one longer
// than kMaxQrTextBytes.
Result<std::string> QrCodeSvg(std::string_view text);

}  // namespace sendarbor::utility
