#include "config/config.hpp"
#include "controllers/controllers.hpp"
#include "templates/templates.hpp"

#include <limits>

namespace sendarbor::controllers {
namespace {

// Megabytes of 1,000,000 bytes as bytes; a product that does not fit saturates.
std::int64_t MegabytesToBytes(std::int64_t mb) {
  std::int64_t bytes = 0;
  if (__builtin_mul_overflow(mb, 1000000, &bytes)) {
    return mb < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return bytes;
}

}  // namespace

std::optional<AppError> Index(http::Reply& w, const http::Request& r) {
  auto downloadOnly = config::GetValueAsBool("DOWNLOAD_ONLY_MODE");
  if (!downloadOnly) return AppError{downloadOnly.error(), "Cant get DOWNLOAD_ONLY_MODE as bool", 500};
  auto maxFiles = config::GetValueAsInt("MAX_FILES");
  if (!maxFiles) return AppError{maxFiles.error(), "Cant get MAX_FILES as Int", 500};
  auto maxFileSize = config::GetValueAsInt("MAX_FILE_SIZE");
  if (!maxFileSize) return AppError{maxFileSize.error(), "Cant get MAX_FILE_SIZE as Int", 500};

  if (r.path != "/") return AppError{Error("site not found"), "Site not found", 404};
  if (*downloadOnly) {
    w = http::Redirect(r, 302, "/files");
    return std::nullopt;
  }
  templates::IndexSiteData data{"Upload", *maxFiles, MegabytesToBytes(*maxFileSize), config::GetValue("VERSION")};
  auto page = templates::Render(data);
  if (!page) return AppError{page.error(), "Cant render index template", 500};
  handlers::SetPage(w, std::move(*page));
  return std::nullopt;
}

}  // namespace sendarbor::controllers
