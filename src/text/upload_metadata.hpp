#pragma once
// The Upload-Metadata header of resumable uploads (tus 1.0): comma-separated
// pairs of a key and its value in base64, separated by a space.
#include "common/error.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sendarbor::text {

using UploadMetadata = std::vector<std::pair<std::string, std::string>>;

// The pairs of header in order, each value decoded. A key is one or more
// printable ASCII characters but space and ",", and appears once; its value
// may be left out (with or without the space) and is then empty; spaces and
// tabs around a pair are ignored. An empty header has no pairs. Fails, saying
// why, on anything else: an empty pair, a key given twice, a value that is
// not base64 (text::Base64Decode).
Result<UploadMetadata> ParseUploadMetadata(std::string_view header);

// The decoded value of key, or the empty text when it is absent.
std::string MetadataValue(const UploadMetadata& metadata, std::string_view key);

}  // namespace sendarbor::text
