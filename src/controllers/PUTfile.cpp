#include "common/units.hpp"
#include "controllers/addresses.hpp"
#include "controllers/controllers.hpp"
#include "controllers/public_origin.hpp"
#include "controllers/put_receiver.hpp"
#include "controllers/upload_receiver.hpp"
#include "controllers/upload_settings.hpp"
#include "controllers/user_folder.hpp"
#include "logger/logger.hpp"
#include "text/client_names.hpp"
#include "utility/sanitize.hpp"

#include <algorithm>

namespace sendarbor::controllers {
namespace {

// Whether a level of path ("/" and "\" both separate) is "." or "..".
bool HasDotLevel(std::string_view path) {
  const std::vector<std::string_view> levels = text::ClientLevels(path);
  return std::any_of(levels.begin(), levels.end(), [](std::string_view l) { return l == "." || l == ".."; });
}

}  // namespace

http::Response Put(http::Request& r) {
  UploadSettings settings;
  if (std::optional<http::Reply> refused = ReadUploadSettings(settings)) return std::move(*refused);

  // The path names the file: its last level the file's name, the levels
  // before it the folders below the user folder, as a multipart part's
  // file name does.
  const std::string_view path = std::string_view(r.path).substr(1);
  if (HasDotLevel(path)) return http::PlainError(400, "Bad Request");
  if (path.empty() || path.ends_with('/') || path.ends_with('\\')) return http::PlainError(400, "Missing file name");
  if (settings.maxFiles < 1) return http::PlainError(400, "Uploaded to many files");
  const std::int64_t maxFileBytes = settings.maxFileSize == 0 ? 0 : MegabytesToBytes(settings.maxFileSize);
  // Refused before the body is asked for: the client need not send it.
  if (std::optional<std::uint64_t> length = r.ContentLength();
      length && *length > 0 && maxFileBytes != 0 &&
      (maxFileBytes < 0 || *length > static_cast<std::uint64_t>(maxFileBytes))) {
    return http::PlainError(413, "Uploaded file to large");
  }
  if (std::optional<http::Reply> refused = RefuseBeyondReserve(r, settings, UserFolder(r))) return std::move(*refused);

  const std::string clientName = text::ClientBaseName(path);
  const std::string folder = utility::SanitizeDirectoryName(text::ClientFolderPart(path));
  auto storedName = StoredNameFor(clientName);
  if (!storedName) {
    logger::Error("Cant generate unique file name", {{"error", storedName.error()}});
    return http::PlainError(500, "Server failure, please try again later");
  }
  const std::string page = FilePageAddress(PublicOrigin(r), AddressFolder(folder), *storedName);
  auto receiver = std::make_unique<PutReceiver>(UserFolder(r), folder, std::move(*storedName), maxFileBytes, page);
  if (std::optional<http::Reply> failed = receiver->Open()) return std::move(*failed);
  std::unique_ptr<http::BodyConsumer> consumer = std::move(receiver);
  return consumer;
}

}  // namespace sendarbor::controllers
