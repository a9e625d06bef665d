/*
 * Encodes text with libqrencode and draws the module matrix as SVG: the size checks come first,
 * the encoder's matrix is held by a unique_ptr that frees it on every return, and each row is
 * scanned for runs of dark modules, which become rectangles shifted by the quiet zone.
 */
#include "utility/qrcode_svg.hpp"

#include <qrencode.h>

#include <cerrno>
#include <fmt/format.h>
#include <memory>

namespace sendarbor::utility {
namespace {

struct QrDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

Result<std::string> QrCodeSvg(std::string_view text) {
  if (text.empty()) return Error("QR code text is empty", std::make_error_code(std::errc::invalid_argument));
  if (text.size() > kMaxQrTextBytes) {
    return Error(fmt::format("QR code text is longer than {} bytes", kMaxQrTextBytes),
                 std::make_error_code(std::errc::value_too_large));
  }
  // errno is cleared so that a failure which sets none is reported as EINVAL, not as a stale code.
  errno = 0;
  std::unique_ptr<QRcode, QrDeleter> code(QRcode_encodeData(static_cast<int>(text.size()),
                                                            reinterpret_cast<const unsigned char*>(text.data()),
                                                            0, QR_ECLEVEL_M));
  if (!code) {
    int err = errno != 0 ? errno : EINVAL;
    return Error::FromErrno(err, "qrencode", "");
  }

  const int width = code->width;
  const int side = width + 2 * kQrQuietZone;
  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {0} {0}\" width=\"{1}\" height=\"{1}\" "
      "shape-rendering=\"crispEdges\"><rect width=\"{0}\" height=\"{0}\" fill=\"#fff\"/><path fill=\"#000\" d=\"",
      side, side * kQrModulePixels);
  // One closed shape per run of dark modules in a row.
  for (int y = 0; y < width; ++y) {
    // Row y starts y*width bytes into data, and the lowest bit of each byte marks a dark module.
    const unsigned char* row = code->data + static_cast<std::ptrdiff_t>(y) * width;
    for (int x = 0; x < width;) {
      if ((row[x] & 1) == 0) {
        ++x;
        continue;
      }
      int run = 1;
      while (x + run < width && (row[x + run] & 1) != 0) ++run;
      // Example: a run of 3 dark modules at x=2, y=0 gives "M6 4h3v1h-3z", a 3-by-1 rectangle
      // inside the quiet zone.
      fmt::format_to(std::back_inserter(svg), "M{} {}h{}v1h-{}z", x + kQrQuietZone, y + kQrQuietZone, run, run);
      x += run;
    }
  }
  svg += "\"/></svg>\n";
  return svg;
}

}  // namespace sendarbor::utility
