#include "utility/paths.hpp"

#include "platform/fs.hpp"
#include "platform/path_separator.hpp"
#include "text/lexical_path.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace sendarbor::utility {
std::string CleanPath(std::string_view path) { return text::CleanPath(path, text::kFilePath); }

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += platform::kPathSeparator;
    joined += element;
  }
  return joined.empty() ? joined : CleanPath(joined);
}

Result<bool> ResolvesInside(std::string_view root, std::string_view path) {
  return platform::ResolvesInside(root, path);
}

}  // namespace sendarbor::utility
