/*
 * Accepts a multipart upload and returns an UploadReceiver as the consumer of its body. The
 * settings and the disk reserve are read first. Any that cannot be read gives 503 through
 * ConfigFailure, which logs the cause. Then download-only mode (503), a content type without
 * multipart/form-data (400) and a declared length that would not leave the reserve free (507) each
 * stop the request before the body is read.
 */
#include "config/config.hpp"
#include "controllers/controllers.hpp"
#include "controllers/upload_receiver.hpp"
#include "controllers/user_folder.hpp"
#include "logger/logger.hpp"
#include "utility/disk_reserve.hpp"

namespace sendarbor::controllers {
namespace {

// A configuration value that cannot be read refuses the upload.
http::Response ConfigFailure(std::string_view message, const Error& e) {
  logger::Error(message, {{"error", e}});
  // The client sees only a generic 503; the cause goes to the log.
  return http::PlainError(503, "Server failure");
}

}  // namespace

http::Response Upload(http::Request& r) {
  auto downloadOnly = config::GetValueAsBool("DOWNLOAD_ONLY_MODE");
  if (!downloadOnly) return ConfigFailure("Cant get DOWNLOAD_ONLY_MODE as bool", downloadOnly.error());
  auto maxFiles = config::GetValueAsInt("MAX_FILES");
  if (!maxFiles) return ConfigFailure("Cant get MAX_FILES as int", maxFiles.error());
  auto maxFileSize = config::GetValueAsInt("MAX_FILE_SIZE");
  if (!maxFileSize) return ConfigFailure("Cant get MAX_FILE_SIZE as int", maxFileSize.error());

  auto reserve = utility::ConfiguredReserve();
  if (!reserve) return ConfigFailure("Cant get MIN_FREE_SPACE as int", reserve.error());

  if (*downloadOnly) return http::PlainError(503, "Downloads only at the moment");
  std::string_view contentType = r.HeaderValue("Content-Type");
  // find matches the type anywhere in the header value, not only at its start.
  if (contentType.find("multipart/form-data") == std::string_view::npos) {
    return http::PlainError(400, "Wrong content type");
  }
  auto boundary = MultipartBoundary(contentType);
  // A boundary that cannot be read is also answered through ConfigFailure, with 503.
  if (!boundary) return ConfigFailure("Cant create MultipartReader", boundary.error());

  // A declared length that would pass the disk reserve is refused before the body is read.
  if (std::optional<std::uint64_t> length = r.ContentLength();
      length && !utility::LeavesReserve(UserFolder(r), *reserve, *length)) {
    utility::ReportNoSpace();
    return http::PlainError(507, utility::kNoSpaceMessage);
  }
  // A request without Content-Length skips the reserve check above and goes straight to the
  // receiver.
  std::unique_ptr<http::BodyConsumer> receiver =
      std::make_unique<UploadReceiver>(UserFolder(r), *maxFiles, *maxFileSize, std::move(*boundary));
  return receiver;
}

}  // namespace sendarbor::controllers
