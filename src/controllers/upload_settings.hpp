#pragma once
// The settings that every upload reads first, whatever route brings it.
#include "http/message.hpp"

#include <cstdint>
#include <optional>

namespace sendarbor::controllers {

struct UploadSettings {
  std::int64_t maxFiles = 0;     // MAX_FILES
  std::int64_t maxFileSize = 0;  // MAX_FILE_SIZE, in megabytes; 0: no limit
};

// Reads DOWNLOAD_ONLY_MODE, MAX_FILES and MAX_FILE_SIZE into settings, in
// that order, each on every request. Gives the refusal of the upload, if
// any: 503 "Server failure" when one cannot be read (logged as "Cant get
// ... as bool/int"), then 503 "Downloads only at the moment".
std::optional<http::Reply> ReadUploadSettings(UploadSettings& settings);

}  // namespace sendarbor::controllers
