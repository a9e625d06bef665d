#pragma once
// The pixel size a PNG file states in its IHDR chunk, for tests of the
// bundled images.
#include <string_view>
#include <utility>

namespace sendarbor::testing {

// Width and height from a PNG's IHDR chunk; 0 x 0 when the bytes are no PNG.
inline std::pair<unsigned, unsigned> PngSize(std::string_view png) {
  if (png.size() < 24 || !png.starts_with("\x89PNG\r\n\x1a\n") || png.substr(12, 4) != "IHDR") return {0, 0};
  auto word = [&](std::size_t at) {
    unsigned v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return {word(16), word(20)};
}

}  // namespace sendarbor::testing
