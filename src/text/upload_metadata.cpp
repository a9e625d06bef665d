/*
 * Splits an Upload-Metadata header at each comma, trims spaces and tabs from each pair, takes the
 * key up to the first space and base64-decodes the rest, keeping the pairs in header order;
 * MetadataValue finds a key by a linear scan.
 */
#include "text/upload_metadata.hpp"

#include "text/ascii.hpp"
#include "text/base64.hpp"

#include <algorithm>

namespace sendarbor::text {
namespace {

bool IsKeyChar(char c) { return c > 0x20 && c < 0x7f && c != ','; }

}  // namespace

Result<UploadMetadata> ParseUploadMetadata(std::string_view header) {
  UploadMetadata pairs;
  if (Trim(header, kSpaceTab).empty()) return pairs;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = header.find(',', start);
    // On the last pair comma is npos, so comma - start wraps to a huge count, which substr clamps
    // to the rest of the header.
    const std::string_view pair = Trim(header.substr(start, comma - start), kSpaceTab);
    const std::size_t space = pair.find(' ');
    const std::string_view key = pair.substr(0, space);
    const std::string_view value = space == std::string_view::npos ? std::string_view() : pair.substr(space + 1);
    if (key.empty() || !std::all_of(key.begin(), key.end(), IsKeyChar)) {
      return Error::Plain("Upload-Metadata: a pair without a key");
    }
    if (std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; })) {
      return Error::Plain("Upload-Metadata: the key " + std::string(key) + " is given twice");
    }
    std::optional<std::string> decoded = Base64Decode(value);
    if (!decoded) return Error::Plain("Upload-Metadata: the value of " + std::string(key) + " is not base64");
    pairs.emplace_back(std::string(key), std::move(*decoded));
    // A trailing comma leaves an empty last pair, which then fails as a pair without a key.
    if (comma == std::string_view::npos) return pairs;
    start = comma + 1;
  }
}

std::string MetadataValue(const UploadMetadata& metadata, std::string_view key) {
  for (const auto& [k, v] : metadata) {
    if (k == key) return v;
  }
  return {};
}

}  // namespace sendarbor::text
