#pragma once
// The settings that every upload reads first, whatever route brings it.
#include "http/message.hpp"

#include <cstdint>
#include <optional>

namespace sendarbor::controllers {

struct UploadSettings {
  std::int64_t maxFiles = 0;     // MAX_FILES
  std::int64_t maxFileSize = 0;  // MAX_FILE_SIZE, in megabytes; 0: no limit
  std::uint64_t reserve = 0;     // MIN_FREE_SPACE, in bytes; 0: none
};

// Reads DOWNLOAD_ONLY_MODE, MAX_FILES, MAX_FILE_SIZE and MIN_FREE_SPACE into settings, in
// that order, each on every request. Gives the refusal of the upload, if
// any: 503 "Server failure" when one cannot be read (logged as "Cant get
// ... as bool/int"), then 503 "Downloads only at the moment".
std::optional<http::Reply> ReadUploadSettings(UploadSettings& settings);

// The refusal of a request whose declared length would leave less free space
// than the reserve on the file system of userFolder: 507 "Not enough disk
// space on the server", before its body is read. A blocking call.
std::optional<http::Reply> RefuseBeyondReserve(const http::Request& r, const UploadSettings& settings,
                                               std::string_view userFolder);

}  // namespace sendarbor::controllers
