#include "utility/paths.hpp"

#include "platform/path_separator.hpp"
#include "text/lexical_path.hpp"

namespace sendarbor::utility {
namespace {

// start followed by the non-empty elements, each after a separator.
std::string Joined(std::string start, std::initializer_list<std::string_view> elements) {
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!start.empty()) start += platform::kPathSeparator;
    start += element;
  }
  return start;
}

}  // namespace

std::string CleanPath(std::string_view path) { return text::CleanPath(path, text::kFilePath); }

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined = Joined({}, elements);
  return joined.empty() ? joined : CleanPath(joined);
}

std::string JoinRelative(std::initializer_list<std::string_view> elements) {
  // "." first keeps an element that starts with a separator below the root.
  return CleanPath(Joined(".", elements));
}

std::string UserFolderOf(std::string_view uploadRoot) { return JoinPath({uploadRoot, "public"}); }

}  // namespace sendarbor::utility
