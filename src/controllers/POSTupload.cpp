#include "controllers/controllers.hpp"
#include "controllers/upload_receiver.hpp"
#include "controllers/upload_settings.hpp"
#include "controllers/user_folder.hpp"
#include "logger/logger.hpp"

namespace sendarbor::controllers {

http::Response Upload(http::Request& r) {
  UploadSettings settings;
  if (std::optional<http::Reply> refused = ReadUploadSettings(settings)) return std::move(*refused);
  std::string_view contentType = r.HeaderValue("Content-Type");
  if (contentType.find("multipart/form-data") == std::string_view::npos) {
    return http::PlainError(400, "Wrong content type");
  }
  auto boundary = MultipartBoundary(contentType);
  if (!boundary) {
    logger::Error("Cant create MultipartReader", {{"error", boundary.error()}});
    return http::PlainError(503, "Server failure");
  }

  if (std::optional<http::Reply> refused = RefuseBeyondReserve(r, settings, UserFolder(r))) return std::move(*refused);
  std::unique_ptr<http::BodyConsumer> receiver =
      std::make_unique<UploadReceiver>(UserFolder(r), settings.maxFiles, settings.maxFileSize, std::move(*boundary),
                                       NameMaker(), UploadReplyFormFor(r));
  return receiver;
}

}  // namespace sendarbor::controllers
