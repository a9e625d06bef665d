#include "controllers/attachment.hpp"
#include "controllers/controllers.hpp"
#include "controllers/user_folder.hpp"
#include "http/content.hpp"
#include "platform/fs.hpp"
#include "platform/page_cache.hpp"
#include "utility/names.hpp"
#include "utility/paths.hpp"
#include "utility/sanitize.hpp"

namespace sendarbor::controllers {
namespace {

// The stored file a request names: its stored name, and where it lies
// relative to the user folder.
struct Named {
  std::string storedName;
  std::string rel;
};

Named NamedFile(const http::Request& r) {
  std::string storedName = utility::SanitizeFileName(r.Query("file"));
  std::string rel = BelowUserFolder(utility::SanitizeDirectoryName(r.Query("folder")), storedName);
  return {std::move(storedName), std::move(rel)};
}

// The reply for the stored file opened as file, whose information is info.
http::Reply Serve(const http::Request& r, platform::File file, const platform::FileInfo& info,
                  const std::string& storedName) {
  http::Reply w = ServeStoredFile(r, std::move(file), info, storedName);
  if (w.file) w.SetHeader("Content-Disposition", ContentDisposition(utility::GetOriginalFileName(storedName)));
  return w;
}

}  // namespace

std::optional<AppError> Download(http::Reply& w, const http::Request& r) {
  const auto [storedName, rel] = NamedFile(r);
  auto root = platform::Root::Open(UserFolder(r));
  auto file = root ? root->OpenRead(rel) : Result<platform::File>(root.error());
  if (!file) {
    const bool missing = file.error().IsNotFound();
    return AppError{file.error(), missing ? "File not found" : "Cant open file", missing ? 404 : 500};
  }
  auto info = file->Info(root->PathOf(rel));
  if (!info) return AppError{info.error(), "Cant get file info", 500};
  // A folder has no content to send: answer it like the file page does. A
  // named pipe or device placed in the folder is never read either.
  if (info->isDirectory) return AppError{Error::Plain("Directory is not a file"), "File not found", 404};
  if (!info->isRegular) return AppError{Error::Plain("Not a regular file"), "File not found", 404};
  w = Serve(r, std::move(*file), *info, storedName);
  return std::nullopt;
}

std::optional<http::Response> DownloadCached(http::Request& r) {
  const auto [storedName, rel] = NamedFile(r);
  std::optional<platform::CachedFile> file = platform::OpenCachedBeneath(UserFolder(r), rel);
  if (!file) return std::nullopt;
  std::optional<platform::FileInfo> info = platform::CachedInfo(*file);
  // Anything but a whole or ranged body (a folder, a 304, a 416) is left to
  // the blocking path, which may close the file where that waits.
  if (!info || !info->isRegular || !http::SendsBody(r, StoredValidators(*info), static_cast<std::uint64_t>(info->size))) {
    return std::nullopt;
  }
  http::Reply w = Serve(r, file->IntoFile(), *info, storedName);
  if (w.file) w.file->closesAtOnce = platform::ClosesAtOnce(w.file->file.Native(), info->device);
  return http::Response(std::move(w));
}

}  // namespace sendarbor::controllers
