#include "utility/view_names.hpp"

#include "utility/names.hpp"
#include "utility/sanitize.hpp"
#include "utility/unique_names.hpp"

namespace sendarbor::utility {

std::string ViewKey(std::string_view diskName, bool isDirectory) {
  if (isDirectory) return std::string(diskName);
  std::string original = GetOriginalFileName(diskName);
  if (original.empty() || original == "." || original == "..") return std::string(diskName);
  return original;
}

std::string_view StoredTail(std::string_view diskName, bool isDirectory) {
  if (isDirectory) return {};
  const std::size_t cut = diskName.rfind('_');
  // GetOriginalFileName keeps the whole name when the last piece is no UUID.
  if (cut == std::string_view::npos || GetOriginalFileName(diskName).size() != cut) return {};
  return diskName.substr(cut + 1);
}

std::string ViewName(std::string_view diskName, bool isDirectory, bool shared, bool prefixShared) {
  std::string key = ViewKey(diskName, isDirectory);
  const std::string_view tail = StoredTail(diskName, isDirectory);
  if (!shared || tail.empty()) return key;
  return MarkedName(key, prefixShared ? diskName : tail.substr(0, kShortMarkLength));
}

std::optional<MarkedParts> ReadMarkedName(std::string_view name) {
  // The mark closes either at the end of the name or right before the
  // extension, which holds no further ".".
  const std::size_t dot = ExtensionStart(name);
  for (std::size_t close : {name.size(), dot}) {
    if (close == 0 || name[close - 1] != ')') continue;
    const std::string_view head = name.substr(0, close - 1);
    const std::size_t open = head.rfind(" (");
    if (open == std::string_view::npos || open == 0) continue;
    MarkedParts parts;
    parts.mark = std::string(head.substr(open + 2));
    parts.key = std::string(head.substr(0, open)) + std::string(name.substr(close));
    // Only files are marked, with marks from their stored names: a key or a
    // mark outside the file-name alphabet was never marked, nor was a key
    // whose extension MarkedName would have put elsewhere.
    if (parts.mark.empty() || !IsFileNameClean(parts.mark) || !IsFileNameClean(parts.key)) continue;
    if (MarkedName(parts.key, parts.mark) != name) continue;
    return parts;
  }
  return std::nullopt;
}

bool MarkFits(std::string_view mark, std::string_view diskName, bool isDirectory) {
  const std::string_view tail = StoredTail(diskName, isDirectory);
  if (tail.empty()) return false;
  if (mark == diskName) return true;
  return mark.size() == kShortMarkLength && tail.starts_with(mark);
}

}  // namespace sendarbor::utility
