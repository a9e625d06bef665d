#include "config/config.hpp"
#include "controllers/controllers.hpp"
#include "controllers/folder_trail.hpp"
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

// The order to show the entries in: newest first by whole seconds, entries
// of the same second in name order (the order of the list). Fails with the
// last failure to get an entry's information, if any.
Result<void> SortNewestFirst(const std::vector<Listed>& list, std::vector<std::uint32_t>& order) {
  Result<void> sorted;
  std::vector<std::pair<std::int64_t, std::uint32_t>> keys;
  keys.reserve(list.size());
  for (std::uint32_t i = 0; i < list.size(); ++i) {
    if (!list[i].info) sorted = list[i].info.error();
    keys.emplace_back(list[i].info ? list[i].info->modified.seconds : 0, i);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  order.clear();
  for (const auto& k : keys) order.push_back(k.second);
  return sorted;
}

}  // namespace

std::optional<AppError> Files(http::Reply& w, const http::Request& r) {
  std::string queryFolder = utility::SanitizeDirectoryName(r.Query("folder"));
  auto downloadOnly = config::GetValueAsBool("DOWNLOAD_ONLY_MODE");
  if (!downloadOnly) return AppError{downloadOnly.error(), "Cant get DOWNLOAD_ONLY_MODE as bool", 500};

  const std::string rel = BelowUserFolder(queryFolder);
  auto root = platform::Root::Open(UserFolder(r));
  auto opened = root ? root->OpenFolder(rel) : Result<platform::Folder>(root.error());
  auto dir = opened ? opened->Entries() : Result<std::vector<platform::DirEntry>>(opened.error());
  if (!dir) {
    const bool missing = dir.error().IsNotFound();
    return AppError{dir.error(), missing ? "Folder not found" : "Cant read upload folder", missing ? 404 : 500};
  }

  // Uploads still being written are never shown; leaving them out before the
  // sort leaves the order of the others unchanged.
  std::erase_if(*dir, [](const platform::DirEntry& e) { return utility::IsTemporaryName(e.name); });
  std::vector<Result<platform::FileInfo>> infos = opened->LstatAll(*dir);
  std::vector<Listed> list;
  list.reserve(dir->size());
  for (std::size_t i = 0; i < dir->size(); ++i) {
    platform::DirEntry& e = (*dir)[i];
    Result<platform::FileInfo>& info = infos[i];
    // An entry renamed or removed since the folder was read is simply gone.
    if (!info && info.error().IsNotFound()) continue;
    // A link is shown only when it leads to something inside the user folder.
    if (info && info->isLink && !root->LeadsInside(*opened, e.name)) continue;
    list.push_back(Listed{std::move(e), std::move(info)});
  }
  std::vector<std::uint32_t> order;
  if (Result<void> sorted = SortNewestFirst(list, order); !sorted) {
    return AppError{sorted.error(), "Cant sort files", 500};
  }

  templates::FilesSiteData data;
  data.Title = "Files";
  data.DownloadOnlyMode = *downloadOnly;
  data.Entries.reserve(list.size());
  for (std::uint32_t i : order) {
    platform::FileInfo& info = *list[i].info;
    if (!utility::IsNameShown(list[i].entry.name, info.isDirectory)) continue;
    std::string& name = list[i].entry.name;
    std::string original = utility::GetOriginalFileName(name);
    data.Entries.push_back(
        templates::EntryRecord{std::move(name), std::move(original), info.size, info.modified, info.isDirectory});
  }
  data.Version = config::GetValue("VERSION");
  data.Trail = FolderTrail(queryFolder);
  auto page = templates::Render(data);
  if (!page) return AppError{page.error(), "Cant render files template", 500};
  handlers::SetPage(w, std::move(*page));
  return std::nullopt;
}

}  // namespace sendarbor::controllers
