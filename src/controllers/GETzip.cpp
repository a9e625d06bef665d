#include "controllers/attachment.hpp"
#include "controllers/controllers.hpp"
#include "controllers/user_folder.hpp"
#include "controllers/zip_source.hpp"
#include "logger/logger.hpp"
#include "platform/fs.hpp"
#include "platform/path_separator.hpp"
#include "utility/names.hpp"
#include "utility/paths.hpp"
#include "utility/sanitize.hpp"

namespace sendarbor::controllers {
namespace {

// Logs how the sending ended, once the server has sent what it could.
ZipSource::DoneCallback ZipLogger(std::string peer, std::string queryFolder) {
  return [peer = std::move(peer), queryFolder = std::move(queryFolder)](std::uint64_t, std::error_code failure,
                                                                        const Result<void>& made) {
    if (!made) logger::Error("Folder download was not possible", {{"error", made.error()}});
    logger::Info(failure ? "Tryed to download folder" : "Downloaded folder", {{"ip", peer}, {"folder", queryFolder}});
  };
}

}  // namespace

std::string ZipFileName(std::string_view queryFolder) {
  std::string folder = utility::CleanPath(queryFolder);
  std::size_t slash = folder.rfind(platform::kPathSeparator);
  std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (last.empty() || last == ".") return "files.zip";
  std::string original = utility::GetOriginalFileName(last);
  return (original.empty() ? last : original) + ".zip";
}

std::optional<AppError> Zip(http::Reply& w, const http::Request& r) {
  const std::string* userFolder = RequireUserFolder(w, r);
  if (userFolder == nullptr) return std::nullopt;
  std::string queryFolder = utility::SanitizeDirectoryName(r.Query("folder"));
  std::string folder = utility::JoinPath({*userFolder, queryFolder});

  Result<void> readable = CheckInside(*userFolder, folder);
  if (readable) {
    auto opened = platform::Folder::Open(folder);
    if (!opened) readable = opened.error();
  }
  if (!readable) {
    const bool missing = readable.error().IsNotFound();
    return AppError{readable.error(), missing ? "Folder not found" : "Cant read upload folder", missing ? 404 : 500};
  }

  w.SetHeader("Content-Type", "application/zip");
  w.SetHeader("Content-Disposition", ContentDisposition(ZipFileName(queryFolder)));
  w.source = std::make_unique<ZipSource>(FolderWalk(*userFolder, folder), ZipLogger(r.peer, queryFolder));
  return std::nullopt;
}

}  // namespace sendarbor::controllers
