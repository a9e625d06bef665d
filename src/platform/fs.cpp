// What every system shares of the file-system calls: names joined for
// messages, and places told apart.
#include "platform/fs.hpp"

namespace sendarbor::platform {

std::string JoinName(std::string_view folder, std::string_view name) {
  if (name.empty() || name == ".") return std::string(folder);
  std::string joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined += folder;
  joined += kPathSeparator;
  joined += name;
  return joined;
}

bool LiesBelow(std::string_view real, std::string_view root) {
  if (real == root) return true;
  if (!real.starts_with(root)) return false;
  // The root of the file system (or of a volume) ends in a separator already.
  if (!root.empty() && root.back() == kPathSeparator) return true;
  return real.size() > root.size() && real[root.size()] == kPathSeparator;
}

}  // namespace sendarbor::platform
