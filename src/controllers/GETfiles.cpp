#include "config/config.hpp"
#include "controllers/controllers.hpp"
#include "controllers/user_folder.hpp"
#include "platform/fs.hpp"
#include "templates/templates.hpp"
#include "utility/names.hpp"
#include "utility/paths.hpp"
#include "utility/sanitize.hpp"

#include <algorithm>

namespace sendarbor::controllers {
namespace {

struct Listed {
  platform::DirEntry entry;
  Result<platform::FileInfo> info;
};

// Newest first by whole seconds; entries of the same second keep name order.
Error SortNewestFirst(std::vector<Listed>& list) {
  Error sortError;
  for (const Listed& l : list) {
    if (!l.info) sortError = l.info.error();
  }
  auto seconds = [](const Listed& l) { return l.info ? l.info->modified.seconds : 0; };
  std::stable_sort(list.begin(), list.end(),
                   [&](const Listed& a, const Listed& b) { return seconds(a) > seconds(b); });
  return sortError;
}

bool IsTemporaryName(const std::string& name) { return name.ends_with(".tmp"); }

bool NameShown(const std::string& name, bool isDirectory) {
  return isDirectory ? utility::IsDirectoryNameClean(name) : utility::IsFileNameClean(name);
}

}  // namespace

std::optional<AppError> Files(http::Reply& w, const http::Request& r) {
  const std::string* userFolder = RequireUserFolder(w, r);
  if (userFolder == nullptr) return std::nullopt;
  std::string queryFolder = utility::SanitizeDirectoryName(r.Query("folder"));
  auto downloadOnly = config::GetValueAsBool("DOWNLOAD_ONLY_MODE");
  if (!downloadOnly) return AppError{downloadOnly.error(), "Cant get DOWNLOAD_ONLY_MODE as bool", 500};

  std::string folder = utility::JoinPath({*userFolder, queryFolder});
  if (Error outside = CheckInside(*userFolder, folder)) {
    return AppError{outside, outside.IsNotFound() ? "Folder not found" : "Cant read upload folder",
                    outside.IsNotFound() ? 404 : 500};
  }
  auto dir = platform::ReadDir(folder);
  if (!dir) {
    const bool missing = dir.error().IsNotFound();
    return AppError{dir.error(), missing ? "Folder not found" : "Cant read upload folder", missing ? 404 : 500};
  }

  std::vector<Listed> list;
  list.reserve(dir->size());
  for (platform::DirEntry& e : *dir) {
    // Uploads still being written are never shown; skipping them before the
    // sort leaves the order of the others unchanged.
    if (IsTemporaryName(e.name)) continue;
    std::string path = folder + "/" + e.name;
    auto info = platform::Lstat(path);
    // An entry renamed or removed since the folder was read is simply gone.
    if (!info && info.error().IsNotFound()) continue;
    list.push_back(Listed{std::move(e), std::move(info)});
  }
  if (Error sortError = SortNewestFirst(list)) return AppError{sortError, "Cant sort files", 500};

  templates::FilesSiteData data;
  data.Title = "Files";
  data.DownloadOnlyMode = *downloadOnly;
  for (const Listed& l : list) {
    const std::string& name = l.entry.name;
    const platform::FileInfo& info = *l.info;
    if (!NameShown(name, info.isDirectory)) continue;
    data.Entries.push_back(templates::EntryRecord{info.name, utility::GetOriginalFileName(info.name), info.size,
                                                  info.modified, info.isDirectory});
  }
  data.Version = config::GetValue("VERSION");
  auto page = templates::Render(data);
  if (!page) return AppError{page.error(), "Cant render files template", 500};
  handlers::SetPage(w, std::move(*page));
  return std::nullopt;
}

}  // namespace sendarbor::controllers
