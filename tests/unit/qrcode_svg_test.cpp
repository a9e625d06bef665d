/*
 * Checks QrCodeSvg by reading the dark squares back from its path and comparing them with the
 * modules libqrencode makes for the same text at level M, shifted by kQrQuietZone on each side.
 * Painted takes the side length from the viewBox and walks the path run by run. Expected builds
 * the reference grid from QRcode_encodeData, and a second test checks that empty and overlong text
 * are refused.
 */
#include "utility/qrcode_svg.hpp"

#include <gtest/gtest.h>
#include <qrencode.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace sendarbor::utility {
namespace {

using Grid = std::vector<std::vector<bool>>;

// The dark squares an SVG of QrCodeSvg paints, read back from its path: each
// "M x y h n v1 h-n z" covers n squares of row y from column x.
Grid Painted(const std::string& svg, int* side) {
  std::smatch box;
  EXPECT_TRUE(std::regex_search(svg, box, std::regex(R"re(viewBox="0 0 (\d+) (\d+)")re")));
  *side = std::stoi(box[1]);
  EXPECT_EQ(box[1], box[2]) << "a square";
  Grid grid(*side, std::vector<bool>(*side, false));
  const std::string marker = "<path fill=\"#000\" d=\"";
  const std::size_t begin = svg.find(marker);
  EXPECT_NE(begin, std::string::npos);
  if (begin == std::string::npos) return grid;
  const std::size_t dStart = begin + marker.size();
  const std::string d = svg.substr(dStart, svg.find('"', dStart) - dStart);
  // std::regex recurses per character and overflows the stack on a long path.
  std::size_t pos = 0;
  while (pos < d.size()) {
    int x = 0, y = 0, n = 0, back = 0, used = 0;
    // A run that lacks its closing z still sets four numbers but never reaches %n, so used stays 0
    // and the run is rejected.
    const int got = std::sscanf(d.c_str() + pos, "M%d %dh%dv1h-%dz%n", &x, &y, &n, &back, &used);
    if (got != 4 || used == 0) {
      ADD_FAILURE() << "the path holds runs only: " << d.substr(pos, 40);
      break;
    }
    EXPECT_EQ(n, back) << "each run closes where it began";
    for (int i = 0; i < n; ++i) {
      // at() makes a run outside the grid throw instead of writing past it, and painting one
      // square twice is reported as a failure.
      EXPECT_FALSE(grid.at(y).at(x + i)) << "painted twice at " << x + i << "," << y;
      grid.at(y).at(x + i) = true;
    }
    pos += static_cast<std::size_t>(used);
  }
  return grid;
}

// The modules libqrencode makes for the text, in the quiet zone's frame.
Grid Expected(const std::string& text, int side) {
  // Version 0 lets libqrencode pick the smallest version that fits; the grids can agree only if
  // QrCodeSvg encodes the text the same way.
  QRcode* code = QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
                                   0, QR_ECLEVEL_M);
  EXPECT_NE(code, nullptr);
  Grid grid(side, std::vector<bool>(side, false));
  if (code == nullptr) return grid;
  EXPECT_EQ(code->width + 2 * kQrQuietZone, side);
  // The bounds keep a width mismatch from writing outside the grid; the mismatch itself is
  // reported just above.
  for (int y = 0; y < code->width && y + kQrQuietZone < side; ++y) {
    for (int x = 0; x < code->width && x + kQrQuietZone < side; ++x) {
      // Only the lowest bit of each libqrencode byte marks a dark module.
      grid[y + kQrQuietZone][x + kQrQuietZone] = (code->data[y * code->width + x] & 1) != 0;
    }
  }
  QRcode_free(code);
  return grid;
}

TEST(QrCodeSvg, PaintsExactlyTheModulesOfTheCodeInsideAQuietZone) {
  struct Case {
    const char* name;
    std::string text;
    int side;  // modules of the code plus the quiet zone on both sides
  };
  // A side of 0 leaves the size unchecked; only the first case fixes it, at 21 modules plus 8 for
  // the quiet zone.
  const Case cases[] = {
      {"short text: version 1", "hello", 21 + 8},
      {"a file page address", "http://192.168.1.20:5050/file?folder=a%2Fb&file=report.pdf_0f8fad5b-d9cb-469f-a165-70867728950e", 0},
      {"bytes beyond ASCII and a NUL", std::string("Grüße\0日本", 13), 0},
      {"the longest text allowed", std::string(kMaxQrTextBytes, 'x'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto svg = QrCodeSvg(c.text);
    ASSERT_TRUE(svg) << svg.error().Text();
    EXPECT_TRUE(svg->starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" ")) << svg->substr(0, 80);
    int side = 0;
    const Grid painted = Painted(*svg, &side);
    if (c.side != 0) EXPECT_EQ(side, c.side);
    EXPECT_EQ(painted, Expected(c.text, side));
    // The pixel width must be the side times kQrModulePixels.
    EXPECT_NE(svg->find("width=\"" + std::to_string(side * kQrModulePixels) + "\""), std::string::npos);
    EXPECT_NE(svg->find("<rect width=\"" + std::to_string(side) + "\" height=\"" + std::to_string(side) +
                        "\" fill=\"#fff\"/>"),
              std::string::npos)
        << "a white background under the quiet zone";
  }
}

TEST(QrCodeSvg, RefusesEmptyAndOverlongText) {
  EXPECT_FALSE(QrCodeSvg(""));
  auto tooLong = QrCodeSvg(std::string(kMaxQrTextBytes + 1, 'x'));
  ASSERT_FALSE(tooLong);
  // The refusal text must contain 2048.
  EXPECT_NE(tooLong.error().Text().find("2048"), std::string::npos) << tooLong.error().Text();
}

}  // namespace
}  // namespace sendarbor::utility
