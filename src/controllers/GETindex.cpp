/*
 * Renders the upload page, only at "/". The three settings are read first, so a bad value fails
 * every request with 500, wrong path included. Any other path gets 404, and download-only mode
 * redirects to /files with 302. The page receives the file count limit, the size limit converted
 * from megabytes to bytes, the version and the trail of the optional sanitized folder query.
 */
#include "common/units.hpp"
#include "config/config.hpp"
#include "controllers/controllers.hpp"
#include "controllers/folder_trail.hpp"
#include "templates/templates.hpp"
#include "utility/sanitize.hpp"

namespace sendarbor::controllers {

std::optional<AppError> Index(http::Reply& w, const http::Request& r) {
  auto downloadOnly = config::GetValueAsBool("DOWNLOAD_ONLY_MODE");
  if (!downloadOnly) return AppError{downloadOnly.error(), "Cant get DOWNLOAD_ONLY_MODE as bool", 500};
  auto maxFiles = config::GetValueAsInt("MAX_FILES");
  if (!maxFiles) return AppError{maxFiles.error(), "Cant get MAX_FILES as Int", 500};
  auto maxFileSize = config::GetValueAsInt("MAX_FILE_SIZE");
  if (!maxFileSize) return AppError{maxFileSize.error(), "Cant get MAX_FILE_SIZE as Int", 500};

  if (r.path != "/") return AppError{Error::Plain("site not found"), "Site not found", 404};
  if (*downloadOnly) {
    // Assigning the redirect replaces the whole reply, headers included.
    w = http::Redirect(r, 302, "/files");
    return std::nullopt;
  }
  // The folder the files go to, when the page was opened from a folder's listing.
  templates::IndexSiteData data{"Upload", *maxFiles, MegabytesToBytes(*maxFileSize), config::GetValue("VERSION"),
                                FolderTrail(utility::SanitizeDirectoryName(r.Query("folder")))};
  auto page = templates::Render(data);
  if (!page) return AppError{page.error(), "Cant render index template", 500};
  handlers::SetPage(w, std::move(*page));
  return std::nullopt;
}

}  // namespace sendarbor::controllers
