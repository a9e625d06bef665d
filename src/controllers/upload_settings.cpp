#include "controllers/upload_settings.hpp"

#include "config/config.hpp"
#include "logger/logger.hpp"

namespace sendarbor::controllers {
namespace {

// A configuration value that cannot be read refuses the upload.
http::Reply ConfigFailure(std::string_view message, const Error& e) {
  logger::Error(message, {{"error", e}});
  return http::PlainError(503, "Server failure");
}

}  // namespace

std::optional<http::Reply> ReadUploadSettings(UploadSettings& settings) {
  auto downloadOnly = config::GetValueAsBool("DOWNLOAD_ONLY_MODE");
  if (!downloadOnly) return ConfigFailure("Cant get DOWNLOAD_ONLY_MODE as bool", downloadOnly.error());
  auto maxFiles = config::GetValueAsInt("MAX_FILES");
  if (!maxFiles) return ConfigFailure("Cant get MAX_FILES as int", maxFiles.error());
  auto maxFileSize = config::GetValueAsInt("MAX_FILE_SIZE");
  if (!maxFileSize) return ConfigFailure("Cant get MAX_FILE_SIZE as int", maxFileSize.error());

  if (*downloadOnly) return http::PlainError(503, "Downloads only at the moment");
  settings.maxFiles = *maxFiles;
  settings.maxFileSize = *maxFileSize;
  return std::nullopt;
}

}  // namespace sendarbor::controllers
