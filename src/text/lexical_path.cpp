/*
 * Cleans a path with a stack of kept elements and picks out a path's last element, by text only.
 */
#include "text/lexical_path.hpp"

#include <vector>

namespace sendarbor::text {

std::string CleanPath(std::string_view path, CleanPathStyle style) {
  const auto isSeparator = [&](char c) { return c == '/' || (style.backslashSeparates && c == '\\'); };
  const bool rooted = style.alwaysRooted || (!path.empty() && isSeparator(path.front()));
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // Running to start == size also reads the text after the last separator.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    const std::string_view element = path.substr(start, end - start);
    if (element == "..") {
      // ".." cancels the element before it unless none is left or that one is also ".."; then it
      // stays only for a relative path, so "a/../../b" gives "../b" and "/../a" gives "/a".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
    } else if (!element.empty() && element != ".") {
      kept.push_back(element);
    }
    start = end + 1;
  }

  if (kept.empty()) return rooted ? std::string(1, style.separator) : ".";
  std::string out;
  out.reserve(path.size() + 1);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (rooted || i > 0) out += style.separator;
    out += kept[i];
  }
  // This is reached only with elements kept, so path is not empty and path.back() is in range.
  if (style.keepTrailingSeparator && isSeparator(path.back())) out += style.separator;
  return out;
}

std::string_view BaseName(std::string_view path, std::string_view separators) {
  while (path.size() > 1 && separators.find(path.back()) != std::string_view::npos) path.remove_suffix(1);
  const std::size_t slash = path.find_last_of(separators);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace sendarbor::text
