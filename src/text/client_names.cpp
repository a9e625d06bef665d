/*
 * Splits client-sent file names into a folder part, a base name and levels by text alone, treating
 * "/" and "\" alike and setting aside a leading letter-and-colon drive before the folder and base
 * name are read.
 */
#include "text/client_names.hpp"

#include "text/lexical_path.hpp"

namespace sendarbor::text {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The length of a leading drive name ("C:"), or 0.
std::size_t DriveLength(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return 0;
  char c = path[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? 2 : 0;
}

}  // namespace

std::string ClientFolderPart(std::string_view clientPath) {
  std::size_t drive = DriveLength(clientPath);
  std::string_view rest = clientPath.substr(drive);
  std::size_t end = rest.size();
  while (end > 0 && !IsSeparator(rest[end - 1])) --end;
  return std::string(clientPath.substr(0, drive)) + CleanPath(rest.substr(0, end), kFilePath);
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

std::vector<std::string_view> ClientLevels(std::string_view clientPath) {
  std::vector<std::string_view> levels;
  std::size_t start = 0;
  // Running to i == size closes the last level, so an empty path gives one empty level.
  for (std::size_t i = 0; i <= clientPath.size(); ++i) {
    if (i < clientPath.size() && !IsSeparator(clientPath[i])) continue;
    levels.push_back(clientPath.substr(start, i - start));
    start = i + 1;
  }
  return levels;
}

}  // namespace sendarbor::text
