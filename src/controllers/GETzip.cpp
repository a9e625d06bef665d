#include "controllers/attachment.hpp"
#include "controllers/controllers.hpp"
#include "controllers/user_folder.hpp"
#include "controllers/zip_source.hpp"
#include "logger/logger.hpp"
#include "platform/fs.hpp"
#include "utility/names.hpp"
#include "utility/paths.hpp"
#include "utility/sanitize.hpp"

namespace sendarbor::controllers {
namespace {

// Logs how the sending ended, once the server has sent what it could.
ZipSource::DoneCallback ZipLogger(std::string peer, std::string queryFolder) {
  return [peer = std::move(peer), queryFolder = std::move(queryFolder)](std::uint64_t, std::error_code failure,
                                                                        const Error& cause) {
    if (cause) logger::Error("Folder download was not possible", {{"error", cause}});
    logger::Info(failure ? "Tryed to download folder" : "Downloaded folder", {{"ip", peer}, {"folder", queryFolder}});
  };
}

}  // namespace

std::string ZipFileName(std::string_view queryFolder) {
  std::string folder = utility::CleanPath(queryFolder);
  std::size_t slash = folder.rfind('/');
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

  Error failure = CheckInside(*userFolder, folder);
  if (!failure) {
    auto opened = platform::Folder::Open(folder);
    if (!opened) failure = opened.error();
  }
  if (failure) {
    const bool missing = failure.IsNotFound();
    return AppError{failure, missing ? "Folder not found" : "Cant read upload folder", missing ? 404 : 500};
  }

  w.SetHeader("Content-Type", "application/zip");
  w.SetHeader("Content-Disposition", ContentDisposition(ZipFileName(queryFolder)));
  w.source = std::make_unique<ZipSource>(FolderWalk(*userFolder, folder), ZipLogger(r.peer, queryFolder));
  return std::nullopt;
}

}  // namespace sendarbor::controllers
