/*
 * Splits a folder value into its levels for a page's path bar, pairing each stored level name with
 * the original name utility::GetOriginalFileName gives for it.
 */
#include "controllers/folder_trail.hpp"

#include "utility/names.hpp"

namespace sendarbor::controllers {

std::vector<templates::FolderLevel> FolderTrail(std::string_view folder) {
  std::vector<templates::FolderLevel> trail;
  while (!folder.empty()) {
    const std::size_t cut = folder.find_first_of("/\\");
    const std::string_view level = folder.substr(0, cut);
    if (!level.empty()) trail.push_back({std::string(level), utility::GetOriginalFileName(level)});
    // No separator is left, so this level was the last one.
    if (cut == std::string_view::npos) break;
    folder.remove_prefix(cut + 1);
  }
  return trail;
}

}  // namespace sendarbor::controllers
