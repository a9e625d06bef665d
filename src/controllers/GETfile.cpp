/*
 * Answers a request for one stored file, either as a JSON record or as an HTML page. The folder
 * and file query values are sanitized, and the file is looked up with Stat below the requesting
 * user's folder, opened as a Root. A failure that is not-found, or a name that turns out to be a
 * directory, gives 404; any other failure gives 500. JSON requests get one entry built by
 * AppendEntryJson with the public origin and folder address; all others get the file template with
 * the name, original name, size, time, version and folder trail.
 */
#include "config/config.hpp"
#include "controllers/addresses.hpp"
#include "controllers/controllers.hpp"
#include "controllers/listing_json.hpp"
#include "controllers/public_origin.hpp"
#include "controllers/folder_trail.hpp"
#include "controllers/user_folder.hpp"
#include "platform/fs.hpp"
#include "templates/templates.hpp"
#include "utility/names.hpp"
#include "utility/paths.hpp"
#include "utility/sanitize.hpp"

namespace sendarbor::controllers {

std::optional<AppError> File(http::Reply& w, const http::Request& r) {
  std::string queryFolder = utility::SanitizeDirectoryName(r.Query("folder"));
  std::string queryFile = utility::SanitizeFileName(r.Query("file"));
  auto downloadOnly = config::GetValueAsBool("DOWNLOAD_ONLY_MODE");
  // The setting is read before the lookup, so a value that is not a bool fails every request with
  // 500, even one for a missing file.
  if (!downloadOnly) return AppError{downloadOnly.error(), "Cant get DOWNLOAD_ONLY_MODE as bool", 500};

  auto root = platform::Root::Open(UserFolder(r));
  // When the user folder cannot be opened, its error is carried into info, so the one check below
  // handles both failures.
  auto info = root ? root->Stat(BelowUserFolder(queryFolder, queryFile)) : Result<platform::FileInfo>(root.error());
  if (!info) {
    const bool missing = info.error().IsNotFound();
    return AppError{info.error(), missing ? "File not found" : "Cant get file info", missing ? 404 : 500};
  }
  // A directory is answered like a missing file, so this page never shows a folder.
  if (info->isDirectory) return AppError{Error::Plain("Directory is not a file"), "File not found", 404};

  if (handlers::AsksForJson(r)) {
    std::string json;
    FolderListing::Entry entry{info->name, false, info->size, info->modified};
    if (Result<void> written = AppendEntryJson(json, PublicOrigin(r), AddressFolder(queryFolder), entry); !written) {
      return AppError{written.error(), "Cant render file template", 500};
    }
    handlers::SetJson(w, std::move(json));
    return std::nullopt;
  }
  templates::FileSiteData data;
  data.Title = "File - " + info->name;
  data.DownloadOnlyMode = *downloadOnly;
  data.File = templates::FileRecord{info->name, utility::GetOriginalFileName(info->name), info->size,
                                    info->modified};
  data.Version = config::GetValue("VERSION");
  data.Trail = FolderTrail(queryFolder);
  auto page = templates::Render(data);
  if (!page) return AppError{page.error(), "Cant render file template", 500};
  handlers::SetPage(w, std::move(*page));
  return std::nullopt;
}

}  // namespace sendarbor::controllers
