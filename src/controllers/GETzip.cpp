/*
 * Sends a folder of the user's share as a ZIP download. Zip opens the sanitized folder below the
 * user folder first, so a missing or unreadable one answers 404 or 500 before any header is set.
 * Otherwise it sets the ZIP headers and hands the reply a ZipSource that walks the folder just
 * opened. ZipFileName picks the download name. ZipLogger gives the source a callback that logs the
 * outcome with the peer and folder.
 */
#include "controllers/attachment.hpp"
#include "controllers/controllers.hpp"
#include "controllers/user_folder.hpp"
#include "controllers/zip_source.hpp"
#include "logger/logger.hpp"
#include "platform/fs.hpp"
#include "platform/path_separator.hpp"
#include "text/lexical_path.hpp"
#include "utility/names.hpp"
#include "utility/paths.hpp"
#include "utility/sanitize.hpp"

namespace sendarbor::controllers {
namespace {

// Logs how the sending ended, once the server has sent what it could.
ZipSource::DoneCallback ZipLogger(std::string peer, std::string queryFolder) {
  return [peer = std::move(peer), queryFolder = std::move(queryFolder)](std::uint64_t, std::error_code failure,
                                                                        const Result<void>& made) {
    // A failure to build the archive is logged as an error, in addition to the info line below.
    if (!made) logger::Error("Folder download was not possible", {{"error", made.error()}});
    // A set transport failure code logs the download as attempted rather than done.
    logger::Info(failure ? "Tryed to download folder" : "Downloaded folder", {{"ip", peer}, {"folder", queryFolder}});
  };
}

}  // namespace

// For "a/b" the base name is "b": if GetOriginalFileName gives "report" the result is
// "report.zip", if it gives an empty string it is "b.zip". A base name that is empty or "." falls
// back to "files.zip".
std::string ZipFileName(std::string_view queryFolder) {
  std::string folder = utility::CleanPath(queryFolder);
  std::string last(text::BaseName(folder, platform::kPathSeparators));
  if (last.empty() || last == ".") return "files.zip";
  std::string original = utility::GetOriginalFileName(last);
  return (original.empty() ? last : original) + ".zip";
}

std::optional<AppError> Zip(http::Reply& w, const http::Request& r) {
  std::string queryFolder = utility::SanitizeDirectoryName(r.Query("folder"));

  // The folder that is checked here is the one that is walked.
  auto root = platform::Root::Open(UserFolder(r));
  auto top = root ? root->OpenFolder(BelowUserFolder(queryFolder)) : Result<platform::Folder>(root.error());
  if (!top) {
    const bool missing = top.error().IsNotFound();
    return AppError{top.error(), missing ? "Folder not found" : "Cant read upload folder", missing ? 404 : 500};
  }

  w.SetHeader("Content-Type", "application/zip");
  w.SetHeader("Content-Disposition", ContentDisposition(ZipFileName(queryFolder)));
  // The ZipSource takes ownership of the walk, which holds the root and folder moved here, and of
  // the logging callback.
  w.source = std::make_unique<ZipSource>(FolderWalk(std::move(*root), std::move(*top)), ZipLogger(r.peer, queryFolder));
  return std::nullopt;
}

}  // namespace sendarbor::controllers
