/*
 * Reads the upload settings from the configuration on each request and refuses uploads that the
 * configuration or the disk reserve forbid. ReadUploadSettings fills the settings that
 * RefuseBeyondReserve then uses.
 */
#include "controllers/upload_settings.hpp"

#include "config/config.hpp"
#include "logger/logger.hpp"
#include "utility/disk_reserve.hpp"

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

  auto reserve = utility::ConfiguredReserve();
  if (!reserve) return ConfigFailure("Cant get MIN_FREE_SPACE as int", reserve.error());
  // Download-only mode is checked only after all four values are read. So an unreadable value
  // answers 503 "Server failure" even in that mode, and settings stay untouched on any refusal.
  if (*downloadOnly) return http::PlainError(503, "Downloads only at the moment");
  settings.maxFiles = *maxFiles;
  settings.maxFileSize = *maxFileSize;
  settings.reserve = *reserve;
  return std::nullopt;
}

std::optional<http::Reply> RefuseBeyondReserve(const http::Request& r, const UploadSettings& settings,
                                               std::string_view userFolder) {
  std::optional<std::uint64_t> length = r.ContentLength();
  // A request without a declared length is let through here.
  if (!length || utility::LeavesReserve(userFolder, settings.reserve, *length)) return std::nullopt;
  utility::ReportNoSpace();
  return http::PlainError(507, utility::kNoSpaceMessage);
}

}  // namespace sendarbor::controllers
