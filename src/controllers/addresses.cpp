/*
 * Builds the absolute addresses of file pages, downloads and listings: FileAddress joins origin,
 * page path and a query whose values AppendParam percent-encodes, and AddressFolder turns a folder
 * path into the "a/b" form those values carry.
 */
#include "controllers/addresses.hpp"

#include "text/client_names.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace sendarbor::controllers {
namespace {

// Needs out to hold at least one character; the first parameter follows the '?' directly and each
// later one gets '&'.
void AppendParam(std::string& out, std::string_view name, std::string_view value) {
  out += out.back() == '?' ? "" : "&";
  out += name;
  out += '=';
  out += boost::urls::encode(value, boost::urls::unreserved_chars);
}

// origin + path + "?" + the file's parameters; the folder only below the top.
std::string FileAddress(std::string_view origin, std::string_view path, std::string_view folder,
                        std::string_view storedName) {
  std::string out(origin);
  out += path;
  out += '?';
  if (!folder.empty()) AppendParam(out, "folder", folder);
  AppendParam(out, "file", storedName);
  return out;
}

}  // namespace

// Empty levels are dropped, so "a//b\c" and "a/b/c/" both give "a/b/c".
std::string AddressFolder(std::string_view folderPath) {
  std::string out;
  for (std::string_view level : text::ClientLevels(folderPath)) {
    if (level.empty()) continue;
    if (!out.empty()) out += '/';
    out += level;
  }
  return out;
}

std::string FilePageAddress(std::string_view origin, std::string_view folder, std::string_view storedName) {
  return FileAddress(origin, "/file", folder, storedName);
}

std::string DownloadAddress(std::string_view origin, std::string_view folder, std::string_view storedName) {
  return FileAddress(origin, "/download", folder, storedName);
}

std::string ListingAddress(std::string_view origin, std::string_view folder) {
  std::string out(origin);
  out += "/files";
  // The top gets no query at all rather than an empty "folder=".
  if (folder.empty()) return out;
  out += '?';
  AppendParam(out, "folder", folder);
  return out;
}

}  // namespace sendarbor::controllers
