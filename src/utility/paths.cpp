#include "utility/paths.hpp"

#include "platform/fs.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace sendarbor::utility {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The length of a leading drive name ("C:"), or 0.
std::size_t DriveLength(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return 0;
  char c = path[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? 2 : 0;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = IsSeparator(path.front());
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string_view element = path.substr(start, end - start);
    if (element == "..") {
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
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  return joined.empty() ? joined : CleanPath(joined);
}

std::string ClientFolderPart(std::string_view clientPath) {
  std::size_t drive = DriveLength(clientPath);
  std::string_view rest = clientPath.substr(drive);
  std::size_t end = rest.size();
  while (end > 0 && !IsSeparator(rest[end - 1])) --end;
  return std::string(clientPath.substr(0, drive)) + CleanPath(rest.substr(0, end));
}

std::string ClientBaseName(std::string_view clientPath) {
  std::string_view rest = clientPath.substr(DriveLength(clientPath));
  while (!rest.empty() && IsSeparator(rest.back())) rest.remove_suffix(1);
  std::size_t start = rest.size();
  while (start > 0 && !IsSeparator(rest[start - 1])) --start;
  std::string_view base = rest.substr(start);
  if (base == "." || base == "..") return {};
  return std::string(base);
}

Result<bool> ResolvesInside(std::string_view root, std::string_view path) {
  return platform::ResolvesInside(root, path);
}

}  // namespace sendarbor::utility
